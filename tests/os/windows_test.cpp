// The Windows stand-ins: library loading, temporary files, message boxes, string resources.
#include "os/windows.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/testsupport.h"

using namespace kvwin;

// Absent, empty and null names all give the handle 0. The number 12345 stands for a handle that no
// load returned: looking up a function in it gives null and freeing it gives 0, without a crash.
TEST(LoadLibrary, MissingModuleFailsCleanly) {
  EXPECT_EQ(LoadLibraryA("no-such-module.dll"), 0);
  EXPECT_EQ(LoadLibraryA(""), 0);
  EXPECT_EQ(LoadLibraryA(nullptr), 0);
  EXPECT_EQ(GetProcAddress(12345, "send"), nullptr);
  EXPECT_EQ(FreeLibrary(12345), 0);
}

TEST(LoadLibrary, LibraryWithoutExportTableIsRefused) {
  // libkvmail itself is a shared library without a module table.
  kvtest::TempDir dir;
  std::string lib = std::string(std::getenv("KV_MODULE_DIR") ? std::getenv("KV_MODULE_DIR") : "build/lib") + "/libkvmail.so";
  ASSERT_EQ(symlink(lib.c_str(), dir.File("kv_notamodule.so").c_str()), 0);
  std::string old = std::getenv("KV_MODULE_DIR") ? std::getenv("KV_MODULE_DIR") : "";
  setenv("KV_MODULE_DIR", dir.Path().c_str(), 1);
  // The name is put in lower case, loses its extension and gets the "kv_" prefix and ".so", so
  // "NotAModule.DLL" leads to the link made above.
  EXPECT_EQ(ModuleFilePath("NotAModule.DLL"), dir.File("kv_notamodule.so"));
  EXPECT_EQ(LoadLibraryA("notamodule.dll"), 0);
  setenv("KV_MODULE_DIR", old.c_str(), 1);
}

TEST(LoadLibrary, ModuleDirectoryFromTheEnvironmentIsTheOnlyPlace) {
  kvtest::TempDir dir;
  // A copy is taken because setenv may invalidate the text getenv returned.
  std::string old = std::getenv("KV_MODULE_DIR") ? std::getenv("KV_MODULE_DIR") : "";
  setenv("KV_MODULE_DIR", dir.Path().c_str(), 1);
  EXPECT_EQ(ModuleSearchDirectories(), std::vector<std::string>{dir.Path()});
  // Nowhere else is looked at, so the missing module is named in that directory.
  EXPECT_EQ(ModuleFilePath("wsock32.dll"), dir.File("kv_wsock32.so"));
  // Fails although the module exists in the usual directory, because the variable replaces the
  // search list instead of adding to it.
  EXPECT_EQ(LoadLibraryA("wsock32.dll"), 0);
  setenv("KV_MODULE_DIR", old.c_str(), 1);
}

TEST(LoadLibrary, WithoutTheEnvironmentLooksBesideTheLibraryFirst) {
  std::string old = std::getenv("KV_MODULE_DIR") ? std::getenv("KV_MODULE_DIR") : "";
  // The built-in search list is used only without the variable, so it has to go before the list is
  // asked for.
  unsetenv("KV_MODULE_DIR");
  std::vector<std::string> dirs = ModuleSearchDirectories();
  // This test links the library's objects into its executable, so "the library's directory"
  // is the executable's.
  char exe[4096];
  // readlink writes no terminating zero, so the text is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string exe_dir(exe, static_cast<size_t>(n));
  // Cuts the file name and the slash before it: "/a/b/test" becomes "/a/b".
  exe_dir.resize(exe_dir.rfind('/'));
  // An ASSERT, because the lines below index up to dirs[4] and must not run on a shorter list.
  ASSERT_EQ(dirs.size(), 5u);
  EXPECT_TRUE(dirs[0].ends_with("/kvmail")) << dirs[0];
  EXPECT_EQ(dirs[2], exe_dir);
  EXPECT_EQ(dirs[3], exe_dir + "/../lib/kvmail");
  EXPECT_EQ(dirs[4], exe_dir + "/../lib");
  // A module that is nowhere is named where an installed library would keep it.
  EXPECT_EQ(ModuleFilePath("no-such-module.dll"), dirs[0] + "/kv_no-such-module.so");
  if (!old.empty()) setenv("KV_MODULE_DIR", old.c_str(), 1);
}

TEST(ErrorMode, ReturnsThePreviousMode) {
  unsigned before = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  // One call does two jobs: it puts the first mode back and returns the mode set by the line
  // above.
  EXPECT_EQ(SetErrorMode(before), SEM_NOOPENFILEERRORBOX);
}

TEST(TempFiles, NewPrivateFilesWithThePrefix) {
  kvtest::TempDir dir;
  setenv("TMPDIR", dir.Path().c_str(), 1);
  char path[256] = {};
  ASSERT_GT(GetTempPathA(255, path), 0u);
  EXPECT_EQ(std::string(path), dir.Path() + "/");
  char first[256] = {}, second[256] = {};
  EXPECT_NE(GetTempFileNameA(path, "kv", 0, first), 0u);
  EXPECT_NE(GetTempFileNameA(path, "kv", 0, second), 0u);
  // Both calls use the same prefix, and the first file still exists, so the second must get
  // another name.
  EXPECT_STRNE(first, second);
  std::string name = std::string(first).substr(dir.Path().size() + 1);
  // Two characters of prefix, four that vary and the four of ".tmp" make 10; the suffix therefore
  // starts at index 6.
  EXPECT_EQ(name.size(), 10u);
  EXPECT_EQ(name.substr(0, 2), "kv");
  EXPECT_EQ(name.substr(6), ".tmp");
  struct stat info;
  ASSERT_EQ(stat(first, &info), 0);
  // The mask removes the file type bits; what remains must let the owner alone read and write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  unsetenv("TMPDIR");
}

TEST(MessageBox, GoesThroughThePresenter) {
  std::string seen;
  // The presenter holds a reference to the local variable seen, so the old one must be put back
  // before the test returns. The checks in between are EXPECTs, which do not leave the test early.
  MessageBoxPresenter old = SetMessageBoxPresenter(
      [&seen](HWND, const std::string& text, const std::string& caption, unsigned type) {
        seen = caption + "|" + text + "|" + std::to_string(type);
        return IDOK;
      });
  EXPECT_EQ(MessageBoxA(0, "Hello", "Title", MB_OK | MB_ICONEXCLAMATION), IDOK);
  // MB_OK is 0 and MB_ICONEXCLAMATION is 0x30, so the type is shown as 48.
  EXPECT_EQ(seen, "Title|Hello|48");
  SetMessageBoxPresenter(old);
}

TEST(StringResources, LoadAndCut) {
  // Static, so the table outlives the test whether or not the resource list keeps pointing at it.
  static const TStringResource table[] = {{4242, "Forty-two"}};
  AddStringResources(table, 1);
  EXPECT_EQ(LoadStr(4242), "Forty-two");
  EXPECT_EQ(LoadStr(4243), "");
  char buffer[6];
  // Six bytes hold five characters and the terminating zero, so "Forty-two" is cut to "Forty"; the
  // result 5 does not count the zero.
  EXPECT_EQ(LoadStringA(0, 4242, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "Forty");
}

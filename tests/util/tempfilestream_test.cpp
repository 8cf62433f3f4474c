// The temporary file stream: a private file that has no name while the stream lives.
#include "util/tempfilestream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/testsupport.h"

namespace {

// What the system says a descriptor of this process refers to; a file without a name reads
// as its former path followed by " (deleted)".
std::string DescriptorTarget(int fd) {
  char target[4096];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  return n < 0 ? "" : std::string(target, static_cast<size_t>(n));
}

// TMPDIR names a fresh directory for one test.
struct TempFileStreamTest : ::testing::Test {
  TempFileStreamTest() { setenv("TMPDIR", dir.Path().c_str(), 1); }
  ~TempFileStreamTest() override { unsetenv("TMPDIR"); }
  kvtest::TempDir dir;
};

}  // namespace

TEST_F(TempFileStreamTest, TwoPrivateFilesWithoutANameWhileTheStreamsLive) {
  {
    TTempFileStream first;
    TTempFileStream second;
    EXPECT_NE(first.FileName, second.FileName);
    EXPECT_EQ(first.FileName.rfind(dir.Path() + "/kv", 0), 0u) << first.FileName;
    // Both were made in the directory and are already gone from it.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    EXPECT_EQ(DescriptorTarget(first.Handle()), first.FileName + " (deleted)");
    EXPECT_EQ(DescriptorTarget(second.Handle()), second.FileName + " (deleted)");
    struct stat info;
    ASSERT_EQ(fstat(first.Handle(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    first.WriteString("report");
    first.SetPosition(0);
    char buffer[6];
    first.ReadBuffer(buffer, 6);
    EXPECT_EQ(std::string(buffer, 6), "report");
    EXPECT_EQ(first.Size(), 6);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST_F(TempFileStreamTest, ANameTakenAgainMeanwhileIsLeftAlone) {
  std::string name;
  {
    TTempFileStream stream;
    name = stream.FileName;
    kvtest::WriteFile(name, "another program's file");
  }
  EXPECT_EQ(kvtest::ReadFile(name), "another program's file");
}

TEST(TempFileStream, UnwritableDirectoryRaisesCreateError) {
  setenv("TMPDIR", "/nonexistent-kv-dir", 1);
  EXPECT_THROW(TTempFileStream(), EFCreateError);
  unsetenv("TMPDIR");
}

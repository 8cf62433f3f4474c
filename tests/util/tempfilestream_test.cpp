// The self-deleting temporary file stream.
#include "util/tempfilestream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/testsupport.h"

TEST(TempFileStream, TwoStreamsTwoPrivateFilesBothDeleted) {
  kvtest::TempDir dir;
  setenv("TMPDIR", dir.Path().c_str(), 1);
  std::string first_name, second_name;
  {
    TTempFileStream first;
    TTempFileStream second;
    first_name = first.FileName;
    second_name = second.FileName;
    EXPECT_NE(first_name, second_name);
    EXPECT_EQ(first_name.rfind(dir.Path() + "/kv", 0), 0u) << first_name;
    struct stat info;
    ASSERT_EQ(stat(first_name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    first.WriteString("report");
    first.SetPosition(0);
    char buffer[6];
    first.ReadBuffer(buffer, 6);
    EXPECT_EQ(std::string(buffer, 6), "report");
  }
  EXPECT_NE(access(first_name.c_str(), F_OK), 0);
  EXPECT_NE(access(second_name.c_str(), F_OK), 0);
  unsetenv("TMPDIR");
}

TEST(TempFileStream, UnwritableDirectoryRaisesCreateError) {
  setenv("TMPDIR", "/nonexistent-kv-dir", 1);
  EXPECT_THROW(TTempFileStream(), EFCreateError);
  unsetenv("TMPDIR");
}

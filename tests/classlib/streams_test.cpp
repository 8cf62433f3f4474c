// Streams: memory streams, and file streams whose buffering never loses or reorders bytes.
#include "classlib/streams.h"

#include <gtest/gtest.h>

#include <string>

#include "support/testsupport.h"

TEST(MemoryStream, ReadWriteSeekSize) {
  TMemoryStream stream;
  stream.WriteString("hello");
  EXPECT_EQ(stream.Size(), 5);
  stream.SetPosition(1);
  char buffer[8] = {};
  EXPECT_EQ(stream.Read(buffer, 8), 4);
  EXPECT_EQ(std::string(buffer), "ello");
  stream.SetPosition(5);
  stream.WriteString("!");
  EXPECT_EQ(stream.DataString(), "hello!");
  stream.SetSize(2);
  EXPECT_EQ(stream.DataString(), "he");
  EXPECT_THROW(stream.ReadBuffer(buffer, 3), EReadError);
}

TEST(FileStream, BufferedWritesReadBackInOrder) {
  kvtest::TempDir dir;
  std::string path = dir.File("data.bin");
  std::string expected;
  {
    TFileStream file(path, fmCreate);
    for (int i = 0; i < 20000; ++i) {
      std::string line = "line " + std::to_string(i) + "\r\n";
      file.WriteString(line);
      expected += line;
    }
    // A size query and a seek see everything written so far.
    EXPECT_EQ(file.Size(), static_cast<int64_t>(expected.size()));
    file.SetPosition(0);
    std::string head(6, '\0');
    file.ReadBuffer(head.data(), 6);
    EXPECT_EQ(head, "line 0");
    EXPECT_EQ(file.Position(), 6);
    file.Seek(0, TSeekOrigin::soEnd);
    file.WriteString("end");
    expected += "end";
  }
  EXPECT_EQ(kvtest::ReadFile(path), expected);
}

TEST(FileStream, CreateEmptiesAFileThatHoldsSomething) {
  kvtest::TempDir dir;
  std::string path = dir.File("old.txt");
  { TFileStream(path, fmCreate).WriteString("a longer old text"); }
  {
    TFileStream file(path, fmCreate);
    EXPECT_EQ(file.Size(), 0);
    file.WriteString("new");
  }
  EXPECT_EQ(kvtest::ReadFile(path), "new");
}

TEST(FileStream, OpenAndCreateErrorsNameTheFile) {
  kvtest::TempDir dir;
  try {
    TFileStream file(dir.File("missing.txt"), fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message.find("missing.txt"), std::string::npos) << e.Message;
  }
  EXPECT_THROW(TFileStream(dir.File("no/such/dir/x"), fmCreate), EFCreateError);
}

TEST(FileStream, CopyFromCopiesAll) {
  TMemoryStream source;
  std::string bytes(200000, 'x');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  source.WriteString(bytes);
  TMemoryStream dest;
  EXPECT_EQ(dest.CopyFrom(source, 0), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(dest.DataString(), bytes);
}

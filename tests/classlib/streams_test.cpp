// Streams: memory streams, and file streams whose buffering never loses or reorders bytes.
#include "classlib/streams.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/testsupport.h"

using namespace kvcl;

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// KV_MEMORY_LIMIT for the life of the object: a ceiling on this process's resident memory.
class ScopedMemoryLimit {
 public:
  explicit ScopedMemoryLimit(uint64_t Bytes) { Set(Bytes); }
  ~ScopedMemoryLimit() { ::unsetenv("KV_MEMORY_LIMIT"); }
  void Set(uint64_t Bytes) { ::setenv("KV_MEMORY_LIMIT", std::to_string(Bytes).c_str(), 1); }
};

// The resident bytes of this process, as the ceiling sees them: what a ceiling of 512 MiB leaves
// less than itself (this machine has far more free memory than that).
uint64_t ResidentBytes() {
  const uint64_t ceiling = 512 * kMiB;
  ScopedMemoryLimit limit(ceiling);
  return ceiling - SystemMemoryAvailable();
}

}  // namespace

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

TEST(FileStream, WritesOfEverySizeAroundTheBufferKeepTheirOrder) {
  // Small writes wait in the buffer, blocks of half the buffer (32 KiB) or more go out at once:
  // whatever the mix, the file holds the writes in the order they were made.
  const std::vector<size_t> sizes = {1,     32767, 1,     32768, 32769, 7,     65535, 65536,
                                     65537, 3,     65520, 65520, 2,     40000, 30000, 131072};
  kvtest::TempDir dir;
  const std::string path = dir.File("blocks.bin");
  std::string expected;
  {
    TFileStream file(path, fmCreate);
    for (size_t i = 0; i < sizes.size(); ++i) {
      // Each write its own bytes, so a write out of its place shows.
      std::string block(sizes[i], static_cast<char>('a' + i));
      block.front() = static_cast<char>('A' + i);
      EXPECT_EQ(file.Write(block.data(), static_cast<int64_t>(block.size())),
                static_cast<int64_t>(block.size()));
      expected += block;
    }
    EXPECT_EQ(file.Size(), static_cast<int64_t>(expected.size()));
  }
  EXPECT_TRUE(kvtest::ReadFile(path) == expected);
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

namespace {

// The bytes of a pattern that no run of zero bytes or of one repeated byte could pass for.
std::string Pattern(size_t Count) {
  std::string bytes(Count, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 12));
  return bytes;
}

}  // namespace

TEST(MemoryStream, GrowingPastLargeRoomKeepsEveryByte) {
  // Small writes grow the room from the heap into a mapping of its own and on: what was
  // written before each step stays.
  const std::string bytes = Pattern(5 << 20);
  TMemoryStream stream;
  for (size_t at = 0; at < bytes.size(); at += 1000)
    stream.WriteBuffer(bytes.data() + at,
                       static_cast<int64_t>(std::min<size_t>(1000, bytes.size() - at)));
  EXPECT_EQ(stream.Size(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(stream.DataString(), bytes);
}

TEST(MemoryStream, SetSizeMakesRoomThatAReadFills) {
  const std::string bytes = Pattern(3 << 20);
  TMemoryStream source;
  source.WriteString(bytes);
  source.SetPosition(0);
  TMemoryStream stream;
  stream.WriteString("head");
  stream.SetSize(4 + static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(stream.Size(), 4 + static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(std::string(stream.Memory(), 4), "head");
  source.ReadBuffer(stream.Memory() + 4, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(stream.DataString(), "head" + bytes);
  stream.SetSize(4);
  EXPECT_EQ(stream.DataString(), "head");
}

TEST(MemoryStream, AWritePastTheEndLeavesZeroBytesBetween) {
  TMemoryStream stream;
  stream.WriteString("ab");
  stream.SetPosition(5);
  stream.WriteString("c");
  EXPECT_EQ(stream.DataString(), std::string("ab\0\0\0c", 6));
}

TEST(MemoryStream, LoadFromStreamReplacesTheContents) {
  const std::string bytes = Pattern(2 << 20);
  TMemoryStream source;
  source.WriteString(bytes);
  TMemoryStream stream;
  stream.WriteString(std::string(3 << 20, 'o'));
  stream.LoadFromStream(source);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.DataString(), bytes);
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
  stream.WriteString("again");
  EXPECT_EQ(stream.DataString(), "again");
}

TEST(SystemMemory, MemInfoFiguresAreAvailableMemoryPlusFreeSwap) {
  struct Case {
    const char* MemInfo;
    std::optional<uint64_t> Bytes;
  } cases[] = {
      {"MemTotal:       24678064 kB\nMemFree:         1000 kB\nMemAvailable:   19701136 kB\n"
       "SwapTotal:      2000 kB\nSwapFree:       1500 kB\n",
       (uint64_t{19701136} + 1500) * 1024},
      // A kernel before 3.14 has no MemAvailable.
      {"MemTotal:  100 kB\nMemFree:  40 kB\nSwapFree:  0 kB\n", 40 * 1024},
      // MemAvailableX is another field; a last line without its line break still counts.
      {"MemAvailableX: 7 kB\nMemFree: 9 kB\nSwapFree: 3 kB", 12 * 1024},
      {"MemFree: 0 kB\nSwapFree: 0 kB\n", 0},
      {"MemTotal: 100 kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(MemInfoAvailable(c.MemInfo), c.Bytes) << c.MemInfo;
}

TEST(SystemMemory, TheProcessCeilingLeavesWhatIsAboveTheResidentBytes) {
  const uint64_t resident = ResidentBytes();
  ASSERT_GT(resident, 0u);
  ScopedMemoryLimit limit(resident + 48 * kMiB);
  // The resident bytes move a little between the two readings (the heap gives pages back).
  const uint64_t available = SystemMemoryAvailable();
  EXPECT_LE(available, 56 * kMiB);
  EXPECT_GT(available, 40 * kMiB);
  limit.Set(1);
  EXPECT_EQ(SystemMemoryAvailable(), 0u);
}

TEST(MemoryStream, LargeRoomBeyondWhatTheSystemCanGiveIsRefusedNamingBoth) {
  ScopedMemoryLimit limit(1);  // nothing available
  TMemoryStream stream;
  stream.WriteString("kept");
  for (auto grow : {+[](TMemoryStream& s) { s.SetSize(100 * kMiB); },
                    +[](TMemoryStream& s) { s.SetCapacity(100 * kMiB); },
                    +[](TMemoryStream& s) {
                      s.SetPosition(100 * kMiB - 1);
                      s.WriteString("x");
                    }}) {
    try {
      grow(stream);
      ADD_FAILURE() << "no error";
    } catch (const EOutOfMemory& e) {
      EXPECT_EQ(e.Message, "Out of memory: no room for 104857600 bytes (0 available)");
    }
    EXPECT_EQ(stream.DataString(), "kept");
  }
  // Below 64 MiB the figure is not read: a refusal there would save little.
  stream.SetSize(8 * kMiB);
  EXPECT_EQ(stream.Size(), 8 * kMiB);
}

TEST(MemoryStream, TheBytesAStreamHoldsAreNotAskedForAgain) {
  ScopedMemoryLimit limit(ResidentBytes() + 48 * kMiB);
  // 60 MiB held and about 48 MiB more available: 100 MiB fit, but not in a new stream. The room
  // is reserved and never written here, so the resident bytes stay as they are.
  TMemoryStream held;
  held.SetSize(60 * kMiB);
  EXPECT_NO_THROW(held.SetSize(100 * kMiB));
  TMemoryStream fresh;
  EXPECT_THROW(fresh.SetSize(100 * kMiB), EOutOfMemory);
  EXPECT_EQ(fresh.Size(), 0);
}

TEST(MemoryStream, TheFigureIsReadAgainAsTheStreamGrows) {
  ScopedMemoryLimit limit(ResidentBytes() + 1024 * kMiB);
  TMemoryStream stream;
  stream.SetSize(70 * kMiB);
  limit.Set(1);
  try {
    stream.SetSize(200 * kMiB);
    FAIL() << "no error";
  } catch (const EOutOfMemory& e) {
    EXPECT_EQ(e.Message, "Out of memory: no room for 209715200 bytes (0 available)");
  }
  EXPECT_EQ(stream.Size(), 70 * kMiB);
}

TEST(MemoryStream, RoomTheSystemCannotGiveIsAnErrorNamingTheSize) {
  TMemoryStream stream;
  stream.WriteString("kept");
  const int64_t huge = int64_t{1} << 60;
  try {
    stream.SetSize(huge);
    FAIL() << "no error";
  } catch (const EStreamError& e) {
    EXPECT_NE(e.Message.find(std::to_string(huge)), std::string::npos) << e.Message;
  }
  EXPECT_EQ(stream.DataString(), "kept");
  EXPECT_THROW(stream.SetCapacity(huge), EStreamError);
  EXPECT_EQ(stream.DataString(), "kept");
}

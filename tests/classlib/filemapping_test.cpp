// Memory streams over mapped files: another program truncates the file, and the process lives on
// with the bytes lost refused as data; a SIGBUS of any other mapping still ends the process as
// it did before the guard.
#include "classlib/filemapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "classlib/streams.h"
#include "support/testsupport.h"

using namespace kvcl;

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Bytes that are never zero and differ from one page to the next, so that a page of zeros or a
// page out of place shows.
std::string Pattern(size_t Size) {
  std::string bytes(Size, '\0');
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<char>(1 + (i * 7 + i / 4096) % 251);
  return bytes;
}

void Truncate(const std::string& Path, off_t Size) {
  ASSERT_EQ(::truncate(Path.c_str(), Size), 0) << std::strerror(errno);
}

// A file of Size pattern bytes in a scratch directory.
class MappedFileTest : public ::testing::Test {
 protected:
  void Make(size_t Size) {
    bytes_ = Pattern(Size);
    kvtest::WriteFile(path_, bytes_);
  }
  kvtest::TempDir dir_;
  const std::string path_ = dir_.File("attachment.bin");
  std::string bytes_;
};

// How a reader takes the bytes of a stream whose file was cut short.
struct TakeCase {
  const char* Name;
  std::function<void(TMemoryStream&, const std::string& Scratch)> Take;
};

class ShrunkFileTest : public MappedFileTest, public ::testing::WithParamInterface<TakeCase> {};

}  // namespace

TEST_P(ShrunkFileTest, TakingTheLostBytesRaisesReadErrorNamingTheFile) {
  Make(2 * kMiB + 123);
  TMemoryStream stream;
  stream.LoadFromFile(path_);
  Truncate(path_, kMiB + 100);
  try {
    GetParam().Take(stream, dir_.File("copy.bin"));
    FAIL() << "no EReadError";
  } catch (const EReadError& error) {
    EXPECT_EQ(error.Message, "Cannot read file \"" + path_ + "\". It changed while it was read");
  }
  // Once lost, always lost: the next reader is refused too, however little it takes.
  char first = 0;
  EXPECT_THROW(stream.ReadBuffer(&first, 1), EReadError);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ShrunkFileTest,
    ::testing::Values(
        TakeCase{"Read",
                 [](TMemoryStream& stream, const std::string&) {
                   std::string all(static_cast<size_t>(stream.Size()), '\0');
                   stream.Read(all.data(), stream.Size());
                 }},
        TakeCase{"SaveToStream",
                 [](TMemoryStream& stream, const std::string&) {
                   TMemoryStream copy;
                   stream.SaveToStream(copy);
                 }},
        TakeCase{"SaveToFile", [](TMemoryStream& stream,
                                  const std::string& scratch) { stream.SaveToFile(scratch); }},
        TakeCase{"DataString",
                 [](TMemoryStream& stream, const std::string&) { (void)stream.DataString(); }},
        TakeCase{"LoadFromStreamOfAnother",
                 [](TMemoryStream& stream, const std::string&) {
                   TMemoryStream copy;
                   copy.LoadFromStream(stream);
                 }},
        // Growing moves the bytes out of the mapping; the zeros they brought along stay lost.
        TakeCase{"ReadAfterGrowing",
                 [](TMemoryStream& stream, const std::string&) {
                   stream.SetSize(stream.Size() + 3 * static_cast<int64_t>(kMiB));
                   std::string all(static_cast<size_t>(stream.Size()), '\0');
                   stream.Read(all.data(), stream.Size());
                 }},
        // A reader of Memory() asks afterwards.
        TakeCase{"MemoryThenCheckIntact",
                 [](TMemoryStream& stream, const std::string&) {
                   volatile char last = 0;
                   for (int64_t i = 0; i < stream.Size(); i += 4096) last = stream.Memory()[i];
                   (void)last;
                   stream.CheckIntact();
                 }}),
    [](const ::testing::TestParamInfo<TakeCase>& info) { return std::string(info.param.Name); });

TEST_F(MappedFileTest, BytesBeforeTheCutStillReadUntilALostPageIsMet) {
  Make(3 * kMiB);
  TMemoryStream stream;
  stream.LoadFromFile(path_);
  Truncate(path_, kMiB + 100);
  std::string head(kMiB + 100, '\0');
  ASSERT_EQ(stream.Read(head.data(), static_cast<int64_t>(head.size())),
            static_cast<int64_t>(head.size()));
  EXPECT_TRUE(head == bytes_.substr(0, head.size()));
  stream.SetPosition(2 * kMiB);
  char byte = 0;
  EXPECT_THROW(stream.Read(&byte, 1), EReadError);
}

TEST_F(MappedFileTest, WrittenAndGrownKeepsItsBytesAndLeavesTheFileAsItWas) {
  Make(2 * kMiB + 123);
  TMemoryStream stream;
  stream.LoadFromFile(path_);
  std::string expected = bytes_;
  // A write inside the mapping copies its page; one past the page-rounded room moves the bytes
  // into room of the stream's own.
  stream.SetPosition(5000);
  stream.WriteString("written into the mapping");
  expected.replace(5000, 24, "written into the mapping");
  stream.SetPosition(stream.Size());
  stream.WriteString(std::string(kMiB, 'x'));
  expected += std::string(kMiB, 'x');
  ASSERT_TRUE(stream.DataString() == expected);
  EXPECT_TRUE(kvtest::ReadFile(path_) == bytes_);
  // The bytes are the stream's own now: cutting the file takes nothing from them.
  Truncate(path_, 0);
  EXPECT_TRUE(stream.DataString() == expected);
  stream.CheckIntact();
}

TEST_F(MappedFileTest, SetCapacityMovesTheBytesOutOfTheFile) {
  Make(kMiB);
  TMemoryStream stream;
  stream.LoadFromFile(path_);
  stream.SetCapacity(static_cast<int64_t>(4 * kMiB));
  Truncate(path_, 0);
  EXPECT_TRUE(stream.DataString() == bytes_);
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
}

// Files under 1 MiB are read: their bytes are a copy that a truncation cannot reach. From 1 MiB
// on they are mapped, and the truncation shows.
TEST_F(MappedFileTest, FilesAreMappedFromOneMiB) {
  for (const size_t size : {kMiB - 1, kMiB}) {
    SCOPED_TRACE(size);
    Make(size);
    TMemoryStream stream;
    stream.LoadFromFile(path_);
    Truncate(path_, 0);
    if (size < kMiB)
      EXPECT_TRUE(stream.DataString() == bytes_);
    else
      EXPECT_THROW((void)stream.DataString(), EReadError);
  }
}

TEST_F(MappedFileTest, MapFileTakesOnlyRegularFilesOfOneMiB) {
  Make(kMiB);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  TMemoryStream stream;
  stream.WriteString("kept");
  EXPECT_FALSE(stream.MapFile(pipe_ends[0], "pipe"));
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  EXPECT_EQ(stream.DataString(), "kept");
  const int handle = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(handle, 0);
  ASSERT_TRUE(stream.MapFile(handle, path_));
  // The mapping holds the pages, not the descriptor.
  ::close(handle);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_TRUE(stream.DataString() == bytes_);
}

namespace {

// Two pages of a file of its own, mapped with plain mmap (no guard), the file then cut to
// nothing: the next touch of the mapping faults.
volatile char* LostMappingOutsideTheGuard(const std::string& Path) {
  kvtest::WriteFile(Path, Pattern(8192));
  const int handle = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  void* data = ::mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, handle, 0);
  ::close(handle);
  if (data == MAP_FAILED || ::truncate(Path.c_str(), 0) != 0) std::abort();
  return static_cast<volatile char*>(data);
}

// The guard in place, over a live mapping of its own.
void InstallTheGuard(const std::string& Path) {
  kvtest::WriteFile(Path, Pattern(kMiB));
  TMemoryStream stream;
  stream.LoadFromFile(Path);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

void ExitFromOwnHandler(int, siginfo_t* Info, void*) {
  // The fault's own address reached the handler the guard passed it on to.
  _exit(Info->si_code > 0 ? 42 : 43);
}

}  // namespace

// The action before the guard was the default one (or, under AddressSanitizer, its own handler,
// which reports the fault and exits with 1): a fault outside every guarded mapping still meets it.
TEST(MappingGuardDeathTest, BusErrorOutsideTheMappingsEndsTheProcessAsBefore) {
  kvtest::TempDir dir;
  const auto touch = [&dir] {
    InstallTheGuard(dir.File("guarded.bin"));
    volatile char* lost = LostMappingOutsideTheGuard(dir.File("plain.bin"));
    std::fprintf(stderr, "read %d\n", lost[100]);
  };
  if (kUnderAddressSanitizer)
    EXPECT_EXIT(touch(), ::testing::ExitedWithCode(1), "AddressSanitizer.*BUS");
  else
    EXPECT_EXIT(touch(), ::testing::KilledBySignal(SIGBUS), "");
}

// A handler of the program's own, there before the guard, gets the fault with its details.
TEST(MappingGuardDeathTest, BusErrorOutsideTheMappingsReachesTheHandlerBeforeTheGuard) {
  // A fresh process, in which the guard is installed only after the program's handler.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kvtest::TempDir dir;
  const auto touch = [&dir] {
    struct sigaction own = {};
    own.sa_sigaction = ExitFromOwnHandler;
    own.sa_flags = SA_SIGINFO;
    sigemptyset(&own.sa_mask);
    ::sigaction(SIGBUS, &own, nullptr);
    InstallTheGuard(dir.File("guarded.bin"));
    volatile char* lost = LostMappingOutsideTheGuard(dir.File("plain.bin"));
    std::fprintf(stderr, "read %d\n", lost[100]);
  };
  EXPECT_EXIT(touch(), ::testing::ExitedWithCode(42), "");
  GTEST_FLAG_SET(death_test_style, style);
}

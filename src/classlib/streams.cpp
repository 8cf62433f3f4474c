// Byte streams of the class library stand-in.
#include "classlib/streams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "classlib/linebreaks.h"

using namespace kvcl;

namespace {
constexpr size_t kBufferSize = 64 * 1024;
}

int64_t TStream::Size() {
  int64_t here = Seek(0, TSeekOrigin::soCurrent);
  int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(here, TSeekOrigin::soBeginning);
  return end;
}

void TStream::SetSize(int64_t) {
  throw EStreamError("Stream size cannot be changed");
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  char* out = static_cast<char*>(buffer);
  while (count > 0) {
    int64_t n = Read(out, count);
    if (n <= 0) throw EReadError("Stream read error");
    out += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::vector<char> chunk(std::min<int64_t>(count, kBufferSize) + 1);
  int64_t copied = 0;
  while (copied < count) {
    int64_t want = std::min<int64_t>(count - copied, static_cast<int64_t>(chunk.size()));
    source.ReadBuffer(chunk.data(), want);
    WriteBuffer(chunk.data(), want);
    copied += want;
  }
  return copied;
}

THandleStream::THandleStream(int handle, bool owns_handle) {
  Attach(handle, owns_handle);
}

THandleStream::~THandleStream() {
  try {
    Flush();
  } catch (const Exception&) {
    // A destructor cannot report; the data that could not be written is lost as it would be
    // with an unbuffered stream whose last write failed.
  }
  CloseHandle();
}

void THandleStream::Attach(int handle, bool owns_handle) {
  handle_ = handle;
  owns_handle_ = owns_handle;
}

void THandleStream::CloseHandle() {
  if (owns_handle_ && handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

void THandleStream::Flush() {
  size_t done = 0;
  while (done < write_buffer_.size()) {
    ssize_t n = ::write(handle_, write_buffer_.data() + done, write_buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      write_buffer_.clear();
      throw EWriteError("Stream write error");
    }
    done += static_cast<size_t>(n);
  }
  write_buffer_.clear();
}

void THandleStream::DropReadBuffer() {
  // The file position is ahead of the stream's by the unread bytes of the buffer.
  size_t unread = read_end_ - read_pos_;
  if (unread > 0) ::lseek(handle_, -static_cast<off_t>(unread), SEEK_CUR);
  read_end_ = 0;
  read_pos_ = 0;
}

int64_t THandleStream::Read(void* buffer, int64_t count) {
  Flush();
  char* out = static_cast<char*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    if (read_pos_ < read_end_) {
      size_t take = std::min<size_t>(static_cast<size_t>(count), read_end_ - read_pos_);
      std::memcpy(out, read_buffer_.get() + read_pos_, take);
      read_pos_ += take;
      out += take;
      count -= static_cast<int64_t>(take);
      total += static_cast<int64_t>(take);
      continue;
    }
    if (static_cast<size_t>(count) >= kBufferSize) {
      // Large reads go straight to the caller's memory.
      ssize_t n = ::read(handle_, out, static_cast<size_t>(count));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out += n;
      count -= n;
      total += n;
      continue;
    }
    if (!read_buffer_) read_buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    ssize_t n = ::read(handle_, read_buffer_.get(), kBufferSize);
    read_end_ = n > 0 ? static_cast<size_t>(n) : 0;
    read_pos_ = 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  return total;
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (read_end_ > 0) DropReadBuffer();
  const char* in = static_cast<const char*>(buffer);
  if (write_buffer_.size() + static_cast<size_t>(count) > kBufferSize) {
    Flush();
    if (static_cast<size_t>(count) >= kBufferSize) {
      int64_t done = 0;
      while (done < count) {
        ssize_t n = ::write(handle_, in + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
      }
      return done;
    }
  }
  if (write_buffer_.capacity() < kBufferSize) write_buffer_.reserve(kBufferSize);
  write_buffer_.insert(write_buffer_.end(), in, in + count);
  return count;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  Flush();
  if (origin == TSeekOrigin::soCurrent) {
    // Answer position queries from the read buffer without moving it.
    size_t unread = read_end_ - read_pos_;
    off_t file_pos = ::lseek(handle_, 0, SEEK_CUR);
    if (file_pos < 0) return -1;
    int64_t here = file_pos - static_cast<int64_t>(unread);
    if (offset == 0) return here;
    DropReadBuffer();
    return ::lseek(handle_, offset, SEEK_CUR);
  }
  DropReadBuffer();
  return ::lseek(handle_, offset, origin == TSeekOrigin::soBeginning ? SEEK_SET : SEEK_END);
}

int64_t THandleStream::Size() {
  Flush();
  struct stat info;
  if (::fstat(handle_, &info) == 0 && S_ISREG(info.st_mode)) return info.st_size;
  return TStream::Size();
}

void THandleStream::SetSize(int64_t new_size) {
  Flush();
  DropReadBuffer();
  if (::ftruncate(handle_, new_size) != 0) throw EStreamError("Stream size cannot be changed");
}

TFileStream::TFileStream(const std::string& file_name, uint32_t mode) : file_name_(file_name) {
  int handle;
  if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
    // Only a file that holds something is emptied: ext4 flushes a file on its close once it
    // has been truncated, even from nothing, and a new temporary file would pay for that with
    // a write-out of all it got (and its deletion with waiting for that write-out).
    handle = ::open(file_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (handle < 0) throw EFCreateError(FileCreateErrorText(file_name));
    struct stat info;
    if (::fstat(handle, &info) != 0 || (info.st_size != 0 && ::ftruncate(handle, 0) != 0)) {
      ::close(handle);
      throw EFCreateError(FileCreateErrorText(file_name));
    }
  } else {
    int access = (mode & 3) == fmOpenWrite       ? O_WRONLY
                 : (mode & 3) == fmOpenReadWrite ? O_RDWR
                                                 : O_RDONLY;
    handle = ::open(file_name.c_str(), access | O_CLOEXEC);
    if (handle < 0) throw EFOpenError(FileOpenErrorText(file_name));
  }
  Attach(handle, true);
}

TFileStream::~TFileStream() = default;

namespace {

// Room from this size on is a mapping of its own rather than a block of the heap.
constexpr size_t kMappedFrom = size_t{1} << 20;
// A regular file from this size on is mapped rather than read: its pages come from the page
// cache without a copy, while a fresh room costs a cleared page each.
constexpr off_t kMapFilesFrom = off_t{1} << 20;
// Room from this size on is first held against the memory the system can still give. Below it a
// refusal would save little, and the figure is not read for the many small streams.
constexpr size_t kCheckedFrom = size_t{64} << 20;
// A cgroup v1 without a limit shows the largest page-aligned 63-bit number; none is that large.
constexpr uint64_t kNoLimit = uint64_t{1} << 62;

// The text of a small file of /proc or /sys; nothing when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

// The decimal number that text begins with (after blanks); nothing when it does not.
std::optional<uint64_t> LeadingNumber(std::string_view text) {
  text = TrimLeftView(text);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

uint64_t RoomUnder(uint64_t Limit, uint64_t Used) {
  return Limit > Used ? Limit - Used : 0;
}

// The value of the field Name ("MemAvailable:      123 kB") of a /proc/meminfo text, in kB.
std::optional<uint64_t> MemInfoField(std::string_view MemInfo, std::string_view Name) {
  std::string_view line;
  for (size_t offset = 0; NextLine(MemInfo, offset, line);) {
    if (line.size() > Name.size() && line.substr(0, Name.size()) == Name &&
        line[Name.size()] == ':')
      return LeadingNumber(line.substr(Name.size() + 1));
  }
  return std::nullopt;
}

// The memory cgroup hierarchies: where each is mounted, the line of /proc/self/cgroup that
// names the process's group in it, and the files of the limit and of the use.
struct CgroupLayout {
  const char* Mount;
  // The second field of the line: "" for v2, a list holding "memory" for v1.
  const char* Controllers;
  const char* LimitFile;
  const char* UsageFile;
};
constexpr CgroupLayout kCgroupLayouts[] = {
    {"/sys/fs/cgroup", "", "memory.max", "memory.current"},
    {"/sys/fs/cgroup/memory", "memory", "memory.limit_in_bytes", "memory.usage_in_bytes"},
};

bool NamesController(std::string_view Controllers, std::string_view Wanted) {
  if (Wanted.empty()) return Controllers.empty();
  for (size_t start = 0; start <= Controllers.size();) {
    size_t end = Controllers.find(',', start);
    if (end == std::string_view::npos) end = Controllers.size();
    if (Controllers.substr(start, end - start) == Wanted) return true;
    start = end + 1;
  }
  return false;
}

// The group of the process in Layout's hierarchy ("/a/b"), from a /proc/self/cgroup text whose
// lines read "ID:CONTROLLERS:PATH".
std::optional<std::string> CgroupPath(std::string_view ProcCgroup, const CgroupLayout& Layout) {
  std::string_view line;
  for (size_t offset = 0; NextLine(ProcCgroup, offset, line);) {
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second != std::string_view::npos &&
        NamesController(line.substr(first + 1, second - first - 1), Layout.Controllers))
      return std::string(line.substr(second + 1));
  }
  return std::nullopt;
}

// The least room that a limit of the process's group or of a group above it leaves: a limit
// holds for everything beneath it. A group not seen in this mount (a container shows its own
// group as the root) is skipped.
std::optional<uint64_t> CgroupRoom(const std::string& ProcCgroup, const CgroupLayout& Layout) {
  std::optional<std::string> path = CgroupPath(ProcCgroup, Layout);
  if (!path) return std::nullopt;
  std::optional<uint64_t> least;
  while (true) {
    std::string dir = std::string(Layout.Mount) + *path;
    if (dir.back() != '/') dir += '/';
    const std::optional<std::string> limit_text = ReadSmallFile(dir + Layout.LimitFile);
    const std::optional<uint64_t> limit = limit_text ? LeadingNumber(*limit_text) : std::nullopt;
    if (limit && *limit < kNoLimit) {
      const std::optional<std::string> usage_text = ReadSmallFile(dir + Layout.UsageFile);
      const uint64_t usage = usage_text ? LeadingNumber(*usage_text).value_or(0) : 0;
      const uint64_t room = RoomUnder(*limit, usage);
      least = std::min(least.value_or(room), room);
    }
    if (path->empty() || *path == "/") break;
    path->resize(path->find_last_of('/'));
  }
  return least;
}

// The process's mapped and resident bytes, from /proc/self/statm ("SIZE RESIDENT ..." in pages).
struct ProcessMemory {
  uint64_t Mapped = 0;
  uint64_t Resident = 0;
};
ProcessMemory OwnMemory() {
  ProcessMemory memory;
  const std::optional<std::string> statm = ReadSmallFile("/proc/self/statm");
  if (!statm) return memory;
  const uint64_t page = static_cast<uint64_t>(::getpagesize());
  std::string_view fields = *statm;
  memory.Mapped = LeadingNumber(fields).value_or(0) * page;
  const size_t blank = fields.find(' ');
  if (blank != std::string_view::npos)
    memory.Resident = LeadingNumber(fields.substr(blank + 1)).value_or(0) * page;
  return memory;
}

// The address space left under RLIMIT_AS, where one is set: beyond it every mapping fails.
std::optional<uint64_t> AddressSpaceRoom() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return RoomUnder(limit.rlim_cur, OwnMemory().Mapped);
}

// The room under the ceiling KV_MEMORY_LIMIT sets on the process's resident memory, as a memory
// cgroup of its own would.
std::optional<uint64_t> ProcessLimitRoom() {
  const char* limit_text = std::getenv("KV_MEMORY_LIMIT");
  const std::optional<uint64_t> limit = limit_text ? LeadingNumber(limit_text) : std::nullopt;
  if (!limit) return std::nullopt;
  return RoomUnder(*limit, OwnMemory().Resident);
}

size_t PageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

size_t RoundUpToPages(size_t count) {
  const size_t page = PageSize();
  return (count + page - 1) / page * page;
}

void RaiseOutOfMemory(size_t Count, uint64_t Available) {
  throw EOutOfMemory("Out of memory: no room for " + std::to_string(Count) + " bytes (" +
                     std::to_string(Available) + " available)");
}

}  // namespace

std::optional<uint64_t> kvcl::MemInfoAvailable(std::string_view MemInfo) {
  std::optional<uint64_t> available_kb = MemInfoField(MemInfo, "MemAvailable");
  if (!available_kb) available_kb = MemInfoField(MemInfo, "MemFree");
  if (!available_kb) return std::nullopt;
  return (*available_kb + MemInfoField(MemInfo, "SwapFree").value_or(0)) * 1024;
}

uint64_t kvcl::SystemMemoryAvailable() {
  const std::optional<std::string> meminfo = ReadSmallFile("/proc/meminfo");
  // A system that does not tell is not held to a figure of nothing.
  uint64_t available = (meminfo ? MemInfoAvailable(*meminfo) : std::nullopt).value_or(UINT64_MAX);
  if (const std::optional<std::string> groups = ReadSmallFile("/proc/self/cgroup")) {
    for (const CgroupLayout& layout : kCgroupLayouts)
      available = std::min(available, CgroupRoom(*groups, layout).value_or(UINT64_MAX));
  }
  available = std::min(available, AddressSpaceRoom().value_or(UINT64_MAX));
  return std::min(available, ProcessLimitRoom().value_or(UINT64_MAX));
}

bool TByteRoom::Reserve(size_t Count, size_t Keep) {
  if (Count <= capacity_) return true;
  if (Count < kMappedFrom) {
    void* grown = std::realloc(data_, Count);
    if (grown == nullptr) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = Count;
    return true;
  }
  const size_t mapped_size = RoundUpToPages(Count);
  void* grown;
  if (mapped_) {
    // The kernel moves the pages: the bytes already held are neither copied nor touched.
    grown = ::mremap(data_, capacity_, mapped_size, MREMAP_MAYMOVE);
  } else {
    grown =
        ::mmap(nullptr, mapped_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown != MAP_FAILED && Keep > 0) std::memcpy(grown, data_, std::min(Keep, capacity_));
  }
  if (grown == MAP_FAILED) return false;
  if (!mapped_) std::free(data_);
  data_ = static_cast<char*>(grown);
  capacity_ = mapped_size;
  mapped_ = true;
  return true;
}

void TByteRoom::Release() {
  if (mapped_)
    ::munmap(data_, capacity_);
  else
    std::free(data_);
  data_ = nullptr;
  capacity_ = 0;
  mapped_ = false;
}

size_t TMemoryStream::AdmittedRoom(size_t Count, size_t Wanted) {
  if (Wanted < kCheckedFrom) return Wanted;
  if (Wanted > checked_up_to_ || Count > room_known_) {
    const uint64_t available = SystemMemoryAvailable();
    // The bytes held are in use already: only the rest must come from what is available.
    room_known_ = available >= SIZE_MAX - size_ ? SIZE_MAX : size_ + static_cast<size_t>(available);
    if (Count > room_known_) RaiseOutOfMemory(Count, available);
    checked_up_to_ = Wanted > SIZE_MAX / 2 ? SIZE_MAX : std::bit_ceil(Wanted);
  }
  return std::max(Count, std::min(Wanted, room_known_));
}

void TMemoryStream::Grow(size_t Count) {
  if (Count <= Room()) return;
  // At least twice the room, so that writes one after another cost amortised constant time, but
  // no more than the system was found to have: every byte of the room has been held against it.
  const size_t wanted = AdmittedRoom(Count, std::max(Count, Room() * 2));
  if (!ReserveRoom(Count, wanted)) RaiseOutOfMemory(Count, SystemMemoryAvailable());
}

bool TMemoryStream::ReserveRoom(size_t Count, size_t Wanted) {
  // The own room is empty while the bytes are a mapped file's: nothing of it is kept.
  const size_t keep = file_ ? 0 : size_;
  // Where Wanted is refused, the room asked for may still be there.
  if (!room_.Reserve(Wanted, keep) && !room_.Reserve(Count, keep)) return false;
  if (file_) {
    std::memcpy(room_.Data(), file_->Data(), size_);
    // The copy may have met lost pages, and read their zeros, as a read would.
    file_changed_ = file_->Damaged();
    file_.reset();
  }
  return true;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  int64_t available = Size() - position_;
  if (count <= 0 || available <= 0) return 0;
  int64_t n = std::min(count, available);
  std::memcpy(buffer, Memory() + position_, static_cast<size_t>(n));
  // Zeros a lost page gave are no bytes of the file.
  CheckIntact();
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const size_t start = static_cast<size_t>(position_);
  const size_t end = start + static_cast<size_t>(count);
  if (end > size_) {
    Grow(end);
    // A write after a seek past the end leaves a gap, which reads as zero bytes.
    if (start > size_) std::memset(Memory() + size_, 0, start - size_);
    size_ = end;
  }
  std::memcpy(Memory() + start, buffer, static_cast<size_t>(count));
  position_ = static_cast<int64_t>(end);
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent ? position_
                                                    : Size();
  int64_t target = base + offset;
  if (target < 0) target = 0;
  position_ = target;
  return position_;
}

void TMemoryStream::SetSize(int64_t new_size) {
  const size_t size = static_cast<size_t>(std::max<int64_t>(new_size, 0));
  Grow(size);
  size_ = size;
  if (position_ > new_size) position_ = new_size;
}

void TMemoryStream::SetCapacity(int64_t Capacity) {
  if (Capacity <= 0) return;
  const size_t count = static_cast<size_t>(Capacity);
  if (count <= Room()) return;
  AdmittedRoom(count, count);
  if (!ReserveRoom(count, count)) RaiseOutOfMemory(count, SystemMemoryAvailable());
}

void TMemoryStream::Clear() {
  room_.Release();
  file_.reset();
  file_name_.clear();
  file_changed_ = false;
  size_ = 0;
  position_ = 0;
  checked_up_to_ = 0;
  room_known_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  // The bytes read go into room of the stream's own, never into a file mapped before.
  if (file_) Clear();
  source.SetPosition(0);
  const int64_t size = source.Size();
  SetSize(size);
  // Read straight into the room, which nothing has written before.
  int64_t done = 0;
  while (done < size) {
    int64_t n = source.Read(Memory() + done, size - done);
    if (n <= 0) {
      // What the source did not deliver reads as zero bytes, as it always has.
      std::memset(Memory() + done, 0, static_cast<size_t>(size - done));
      throw EReadError("Stream read error");
    }
    done += n;
  }
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& file_name) {
  TFileStream file(file_name, fmOpenRead | fmShareDenyWrite);
  if (!MapFile(file.Handle(), file_name)) LoadFromStream(file);
}

bool TMemoryStream::MapFile(int Handle, const std::string& FileName) {
  struct stat info;
  if (::fstat(Handle, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < kMapFilesFrom)
    return false;
  const size_t size = static_cast<size_t>(info.st_size);
  std::unique_ptr<TFileMapping> mapping = TFileMapping::Map(Handle, size);
  if (!mapping) return false;
  Clear();
  file_ = std::move(mapping);
  file_name_ = FileName;
  size_ = size;
  return true;
}

void TMemoryStream::CheckIntact() const {
  if (file_changed_ || (file_ && file_->Damaged()))
    throw EReadError("Cannot read file \"" + file_name_ + "\". It changed while it was read");
}

void TMemoryStream::SaveToStream(TStream& dest) const {
  if (size_ == 0) return;
  // Bytes already known lost are not written at all; a page lost while they are written is
  // found after.
  CheckIntact();
  try {
    dest.WriteBuffer(Memory(), static_cast<int64_t>(size_));
  } catch (const EWriteError&) {
    // A file stream writes large blocks straight from the mapping, and a lost page fails that
    // write with EFAULT rather than raising SIGBUS: the pages are read here to tell.
    if (file_) file_->TouchEveryPage();
    CheckIntact();
    throw;
  }
  CheckIntact();
}

std::string TMemoryStream::DataString() const {
  std::string data(Memory(), size_);
  CheckIntact();
  return data;
}

void TMemoryStream::SaveToFile(const std::string& file_name) const {
  TFileStream file(file_name, fmCreate);
  SaveToStream(file);
  file.Flush();
}

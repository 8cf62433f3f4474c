// Byte streams of the class library stand-in.
#include "classlib/streams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
  size_t unread = read_buffer_.size() - read_pos_;
  if (unread > 0) ::lseek(handle_, -static_cast<off_t>(unread), SEEK_CUR);
  read_buffer_.clear();
  read_pos_ = 0;
}

int64_t THandleStream::Read(void* buffer, int64_t count) {
  Flush();
  char* out = static_cast<char*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    if (read_pos_ < read_buffer_.size()) {
      size_t take = std::min<size_t>(static_cast<size_t>(count), read_buffer_.size() - read_pos_);
      std::memcpy(out, read_buffer_.data() + read_pos_, take);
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
    read_buffer_.resize(kBufferSize);
    ssize_t n = ::read(handle_, read_buffer_.data(), kBufferSize);
    if (n < 0 && errno == EINTR) {
      read_buffer_.clear();
      continue;
    }
    read_buffer_.resize(n > 0 ? static_cast<size_t>(n) : 0);
    read_pos_ = 0;
    if (n <= 0) break;
  }
  return total;
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (!read_buffer_.empty()) DropReadBuffer();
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
    size_t unread = read_buffer_.size() - read_pos_;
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

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  int64_t available = Size() - position_;
  if (count <= 0 || available <= 0) return 0;
  int64_t n = std::min(count, available);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t end = position_ + count;
  if (end > Size()) {
    if (static_cast<size_t>(end) > data_.capacity())
      data_.reserve(std::max<size_t>(static_cast<size_t>(end), data_.capacity() * 2));
    data_.resize(static_cast<size_t>(end));
  }
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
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
  data_.resize(static_cast<size_t>(std::max<int64_t>(new_size, 0)));
  if (position_ > new_size) position_ = new_size;
}

void TMemoryStream::SetCapacity(int64_t Capacity) {
  if (Capacity <= 0 || static_cast<size_t>(Capacity) <= data_.capacity()) return;
  data_.reserve(static_cast<size_t>(Capacity));
  // Only the untouched room after the contents, in whole huge pages; a refusal changes nothing.
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  uintptr_t begin = reinterpret_cast<uintptr_t>(data_.data() + data_.size());
  uintptr_t end = reinterpret_cast<uintptr_t>(data_.data() + data_.capacity());
  begin = (begin + kHugePage - 1) & ~(kHugePage - 1);
  end &= ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void TMemoryStream::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  int64_t size = source.Size();
  data_.resize(static_cast<size_t>(size));
  if (size > 0) source.ReadBuffer(data_.data(), size);
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& file_name) {
  TFileStream file(file_name, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& dest) const {
  if (!data_.empty()) dest.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

void TMemoryStream::SaveToFile(const std::string& file_name) const {
  TFileStream file(file_name, fmCreate);
  SaveToStream(file);
  file.Flush();
}

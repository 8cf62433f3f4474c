// Byte streams of the class library: the seekable base, streams over file descriptors and
// files (buffered, so short writes cost no system call each), and memory streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/classes.h"
#include "classlib/filemapping.h"
#include "classlib/sysutils.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

// Room for the bytes of a memory stream that the system cannot give: "Out of memory: no room
// for N bytes (M available)".
KV_DECLARE_EXCEPTION(EOutOfMemory, EStreamError);

namespace kvcl {

// The bytes of memory the system can still give this process: MemAvailable and SwapFree of
// /proc/meminfo, less where a memory cgroup of the process (v2 memory.max, v1
// memory.limit_in_bytes, on any level up to the root) or its address-space limit (RLIMIT_AS)
// leaves less room. The environment variable KV_MEMORY_LIMIT (a number of bytes) is a ceiling
// on the process's resident memory, as a cgroup of its own would set: what it leaves above the
// resident bytes lowers the figure further, for tests and for operators who want a process to
// stay below a ceiling.
uint64_t SystemMemoryAvailable();
// MemAvailable plus SwapFree of a /proc/meminfo text, in bytes (MemFree when the kernel is too
// old to tell MemAvailable); nothing when the text tells neither.
std::optional<uint64_t> MemInfoAvailable(std::string_view MemInfo);

}  // namespace kvcl

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
 public:
  // Reads up to count bytes; returns the number read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes; returns the number written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  virtual int64_t Size();
  virtual void SetSize(int64_t new_size);

  // Whole reads and writes: a short one raises EReadError "Stream read error" or
  // EWriteError "Stream write error".
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  void WriteString(const std::string& text) {
    WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  }
  // Copies count bytes from source (all of it from its start when count is 0).
  int64_t CopyFrom(TStream& source, int64_t count);
};

// fmCreate and the open modes of TFileStream.
enum : uint32_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,
};

// A stream over an open file descriptor with a write buffer and a read buffer; the write
// buffer is flushed before a read, a seek, a size query and on destruction.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int handle, bool owns_handle = false);
  ~THandleStream() override;
  int Handle() const { return handle_; }

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t new_size) override;
  // Writes out what the buffer holds; raises EWriteError when the system refuses.
  void Flush();

 protected:
  THandleStream() = default;
  void Attach(int handle, bool owns_handle);
  void CloseHandle();

 private:
  void DropReadBuffer();

  int handle_ = -1;
  bool owns_handle_ = false;
  std::vector<char> write_buffer_;
  // Made on the first read that goes through it, and not cleared: a read fills it.
  std::unique_ptr<char[]> read_buffer_;
  size_t read_end_ = 0;  // the bytes read_buffer_ holds
  size_t read_pos_ = 0;  // next unread byte of read_buffer_
};

// A stream on a named file. fmCreate creates or empties the file and opens it for reading
// and writing; a failure raises EFCreateError (create) or EFOpenError (open).
class TFileStream : public THandleStream {
 public:
  TFileStream(const std::string& file_name, uint32_t mode);
  ~TFileStream() override;
  const std::string& FileName() const { return file_name_; }

 protected:
  std::string file_name_;
};

// Room for bytes that grows without writing to its new part: what a reader puts there is the
// first thing written to those bytes. Large room is a mapping of its own, which grows by moving
// its pages rather than copying its bytes, and goes back to the system as soon as it is freed.
class TByteRoom {
 public:
  TByteRoom() = default;
  ~TByteRoom() { Release(); }
  TByteRoom(const TByteRoom&) = delete;
  TByteRoom& operator=(const TByteRoom&) = delete;

  char* Data() const { return data_; }
  size_t Capacity() const { return capacity_; }
  // Makes room for at least Count bytes; the first Keep bytes stay as they are. False when the
  // system has no room of that size: the room is then as it was.
  bool Reserve(size_t Count, size_t Keep);
  void Release();

 private:
  char* data_ = nullptr;
  size_t capacity_ = 0;
  bool mapped_ = false;  // data_ is a mapping of its own (else it comes from malloc)
};

// A growable block of memory read and written as a stream. A regular file of 1 MiB or more can
// be its bytes as they are (MapFile, LoadFromFile): a private mapping of the file, whose pages
// are only copied when they are written; growing past it first moves the bytes into room of
// the stream's own. When the file shrinks while it is mapped, the bytes it lost read as zeros
// and Read, SaveToStream, SaveToFile, DataString and CheckIntact raise EReadError naming the
// file; a reader of Memory() calls CheckIntact once it has taken the bytes.
class TMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(size_); }
  // Bytes that a larger size adds are not cleared: they are room for the caller to fill (a read
  // into Memory()), and clearing them first would write every byte twice.
  void SetSize(int64_t new_size) override;

  // The bytes the stream holds before it must grow: Memory() may be written up to here before
  // SetSize takes them in.
  int64_t Capacity() const { return static_cast<int64_t>(Room()); }
  char* Memory() { return file_ ? file_->Data() : room_.Data(); }
  const char* Memory() const { return file_ ? file_->Data() : room_.Data(); }
  void Clear();
  // Makes room for Capacity bytes in all without changing Size, so writes up to it copy nothing
  // and touch no memory before they need it. Room the system cannot give raises EOutOfMemory
  // naming the size and what is available, here and wherever the stream grows: from 64 MiB on,
  // the size is first held against SystemMemoryAvailable, since a kernel that overcommits
  // promises pages it may not have and kills the process when they are first written.
  void SetCapacity(int64_t Capacity);
  // Replaces the contents with all of source from its start; position 0 afterwards.
  void LoadFromStream(TStream& source);
  // The same with the file's bytes, mapped when it is a regular file of 1 MiB or more.
  void LoadFromFile(const std::string& file_name);
  // Makes the contents the bytes of the file open as Handle, mapped, when it is a regular file
  // of 1 MiB or more that the system lets map; position 0 afterwards. False otherwise, with the
  // stream unchanged: the caller reads the file. FileName is what an error names.
  bool MapFile(int Handle, const std::string& FileName);
  // Raises EReadError "Cannot read file "NAME". It changed while it was read" when the bytes
  // came from a mapped file that lost pages before they were taken (see above).
  void CheckIntact() const;
  // Writes the whole contents to dest (the position is not used).
  void SaveToStream(TStream& dest) const;
  void SaveToFile(const std::string& file_name) const;
  std::string DataString() const;

 private:
  // The room the bytes have: the mapped file's, or the stream's own.
  size_t Room() const { return file_ ? file_->Room() : room_.Capacity(); }
  // Makes room for Count bytes, at least doubling the room so that writes one after another
  // cost amortised constant time.
  void Grow(size_t Count);
  // Reserves Count bytes of the stream's own room (Wanted when the system gives them); the
  // bytes of a mapped file move into it, since the mapping cannot grow past the file's end.
  // False when the system has no room of Count bytes.
  bool ReserveRoom(size_t Count, size_t Wanted);
  // How much of Wanted bytes of room (Count of them needed) the system can give, at least Count;
  // raises EOutOfMemory when Count bytes in all are more than the size_ bytes held plus what the
  // system can still give. The figure is read again only when Wanted passes the next power of
  // two or Count the room last known, so a stream that grows reads it a few times in all.
  size_t AdmittedRoom(size_t Count, size_t Wanted);

  TByteRoom room_;
  std::unique_ptr<kvcl::TFileMapping> file_;  // while the bytes are a mapped file's
  std::string file_name_;                     // the file they were mapped from
  bool file_changed_ = false;  // the file had lost pages when the bytes moved out of it
  size_t checked_up_to_ = 0;   // sizes up to this were found to fit
  size_t room_known_ = 0;      // size_ plus the figure at the last reading
  size_t size_ = 0;
  int64_t position_ = 0;
};

KV_PUBLIC_END

// Byte streams of the class library: the seekable base, streams over file descriptors and
// files (buffered, so short writes cost no system call each), and memory streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classlib/classes.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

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

// A growable block of memory read and written as a stream.
class TMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(size_); }
  // Bytes that a larger size adds are not cleared: they are room for the caller to fill (a read
  // into Memory()), and clearing them first would write every byte twice.
  void SetSize(int64_t new_size) override;

  char* Memory() { return room_.Data(); }
  const char* Memory() const { return room_.Data(); }
  void Clear();
  // Makes room for Capacity bytes in all without changing Size, so writes up to it copy nothing
  // and touch no memory before they need it. Room the system cannot give raises EStreamError
  // naming the size, here and wherever the stream grows.
  void SetCapacity(int64_t Capacity);
  // Replaces the contents with all of source from its start; position 0 afterwards.
  void LoadFromStream(TStream& source);
  void LoadFromFile(const std::string& file_name);
  // Writes the whole contents to dest (the position is not used).
  void SaveToStream(TStream& dest) const;
  void SaveToFile(const std::string& file_name) const;
  std::string DataString() const { return std::string(room_.Data(), size_); }

 private:
  // Makes room for Count bytes, at least doubling the room so that writes one after another
  // cost amortised constant time.
  void Grow(size_t Count);

  TByteRoom room_;
  size_t size_ = 0;
  int64_t position_ = 0;
};

KV_PUBLIC_END

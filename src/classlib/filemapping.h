// Regular files mapped into memory privately, and the guard that keeps a file which shrinks while
// it is mapped from ending the process: touching a page the file no longer has raises SIGBUS.
#pragma once

#include <cstddef>
#include <memory>

#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

namespace kvcl {

// The bytes of a regular file as a private mapping for reading and writing: the pages are the
// file's own in the page cache (nothing is copied or cleared to get them), and a write copies
// the page it touches, so the file never changes.
//
// Another program may truncate the file while it is mapped. The mapping is then registered with
// a SIGBUS handler (installed once, before the first mapping; it keeps the action it replaced)
// that lays a page of zeros over each page lost and marks the mapping damaged: the access goes
// on and reads zeros, which the owner must never take as data (Damaged). A SIGBUS elsewhere goes
// to the action that was there before, so it ends the process as it always did.
class TFileMapping {
 public:
  // The first Size bytes (more than 0) of the regular file open as Handle. Nothing when the
  // system refuses the mapping or the guard (whose table of live mappings is fixed) cannot
  // take it: the caller then reads the file.
  static std::unique_ptr<TFileMapping> Map(int Handle, size_t Size);
  ~TFileMapping();
  TFileMapping(const TFileMapping&) = delete;
  TFileMapping& operator=(const TFileMapping&) = delete;

  char* Data() const { return data_; }
  // The file's bytes when it was mapped.
  size_t Size() const { return size_; }
  // The room mapped: Size rounded up to whole pages. Its bytes after Size read as zeros and may
  // be written; beyond it lies no file at all.
  size_t Room() const { return room_; }
  // True once a page was found lost (the file shrank while mapped): the bytes hold zeros where
  // the file's were.
  bool Damaged() const;
  // Reads a byte of every page, so that each lost page is found and Damaged tells. Pages the
  // system reads itself (write(2) from the mapping) give EFAULT when lost, not SIGBUS, and are
  // marked by nothing: a failed write from the mapping calls this to tell the two apart.
  void TouchEveryPage() const;

 private:
  TFileMapping(char* Data, size_t Size, size_t Room, size_t Slot)
      : data_(Data), size_(Size), room_(Room), slot_(Slot) {}

  char* const data_;
  const size_t size_;
  const size_t room_;
  const size_t slot_;  // its entry in the guard's table
};

}  // namespace kvcl

KV_PUBLIC_END

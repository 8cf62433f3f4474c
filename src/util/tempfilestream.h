// A file stream on a new, uniquely named, private file in the temporary directory. Its name is
// removed as soon as the file is open, so the file lives exactly as long as the stream: a
// program that is killed leaves no copy of what it wrote behind.
#pragma once

#include <string>

#include "classlib/streams.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

class TTempFileStream : public TFileStream {
 public:
  TTempFileStream();  // raises EFCreateError when no file can be created
  ~TTempFileStream() override;

  // A new empty file "kvXXXX.tmp" in the temporary directory; its full path.
  static std::string GetTempName();

  // The path the file was created under (no longer the file's name once it is open).
  const std::string FileName;

 private:
  // The name was removed when the file was opened; otherwise the destructor tries again.
  const bool NameRemoved;
};

KV_PUBLIC_END

// A file stream on a new, uniquely named, private file in the temporary directory, deleted
// when the stream is destroyed.
#pragma once

#include <string>

#include "classlib/streams.h"

class TTempFileStream : public TFileStream {
 public:
  TTempFileStream();  // raises EFCreateError when no file can be created
  ~TTempFileStream() override;

  // A new empty file "kvXXXX.tmp" in the temporary directory; its full path.
  static std::string GetTempName();

  const std::string FileName;
};

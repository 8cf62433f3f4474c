// The temporary file stream whose file has no name while it is in use.
#include "util/tempfilestream.h"

#include <unistd.h>

#include "os/windows.h"

using namespace kvwin;

std::string TTempFileStream::GetTempName() {
  char dir[256] = {};
  char name[256] = {};
  GetTempPathA(255, dir);
  GetTempFileNameA(dir, "kv", 0, name);
  return name;
}

TTempFileStream::TTempFileStream()
    : TFileStream(GetTempName(), fmCreate),
      FileName(file_name_),
      NameRemoved(unlink(file_name_.c_str()) == 0) {}

TTempFileStream::~TTempFileStream() {
  // A name removed at once is never touched again: by now another program's new temporary
  // file may carry it. A failure here is ignored; the file is closed by the file stream.
  if (!NameRemoved && !FileName.empty()) unlink(FileName.c_str());
}

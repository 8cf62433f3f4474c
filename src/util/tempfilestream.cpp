// The self-deleting temporary file stream.
#include "util/tempfilestream.h"

#include <unistd.h>

#include "os/windows.h"

std::string TTempFileStream::GetTempName() {
  char dir[256] = {};
  char name[256] = {};
  GetTempPathA(255, dir);
  GetTempFileNameA(dir, "kv", 0, name);
  return name;
}

TTempFileStream::TTempFileStream() : TFileStream(GetTempName(), fmCreate), FileName(file_name_) {}

TTempFileStream::~TTempFileStream() {
  try {
    Flush();
  } catch (const Exception&) {
    // The file is deleted below; what could not be written no longer matters.
  }
  CloseHandle();
  if (!FileName.empty()) unlink(FileName.c_str());
}

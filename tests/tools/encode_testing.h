// Helpers of the `kvmail encode` tests: where the program is.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "support/testsupport.h"

namespace enctool {

// The kvmail program: in $KV_BIN_DIR when that is set, otherwise beside the test program.
inline std::string Kvmail() {
  if (std::getenv("KV_BIN_DIR") != nullptr) return kvtest::BinPath("kvmail");
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
  return path.substr(0, path.rfind('/') + 1) + "kvmail";
}

}  // namespace enctool

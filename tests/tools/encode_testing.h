// Helpers of the kvmail encode tests that compare what a reader prints.
#pragma once

#include <string>

namespace encodetest {

// The lower-case hexadecimal of Bytes, "-" when there are none (as the readers print texts).
inline std::string Hex(const std::string& Bytes) {
  static const char kHex[] = "0123456789abcdef";
  if (Bytes.empty()) return "-";
  std::string hex;
  for (unsigned char c : Bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

}  // namespace encodetest

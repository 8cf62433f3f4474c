// Small helpers of the codec tests: seeded random bytes and text, hex for talking to python.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "classlib/streams.h"
#include "classlib/stringlist.h"

namespace codectest {

inline std::string RandomBytes(std::mt19937& random, size_t length) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(random));
  return bytes;
}

// Text as mail bodies hold it, weighted towards what quoted-printable must get right: CR and
// LF alone and in pairs, NUL, blanks and tabs (often before a line break), "=" and high bytes.
inline std::string RandomText(std::mt19937& random, size_t length, bool with_ctrl_z = true) {
  static const std::string kSpecial = std::string("\r\n\r\n  \t=\0\x7f\xe9\xff", 12);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> printable(33, 126);
  std::uniform_int_distribution<size_t> special(0, kSpecial.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text;
  while (text.size() < length) {
    int k = kind(random);
    char c;
    if (k < 5) {
      c = static_cast<char>(printable(random));
    } else if (k < 8) {
      c = kSpecial[special(random)];
    } else {
      c = static_cast<char>(byte(random));
    }
    if (!with_ctrl_z && c == 26) continue;
    text.push_back(c);
  }
  return text;
}

inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

inline std::string Unhex(const std::string& hex) {
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1])));
  return bytes;
}

inline std::vector<std::string> LinesOf(const TStringList& list) {
  return list.Lines();
}

}  // namespace codectest

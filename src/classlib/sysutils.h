// The class library's run-time helpers: the base exception and its kin, text-to-integer
// conversion, ASCII trimming and case folding.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

// Base of every exception the class library and the components raise.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

#define KV_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {             \
   public:                               \
    using Base::Base;                    \
  }

KV_DECLARE_EXCEPTION(EConvertError, Exception);  // conversions, unrelated Assign
KV_DECLARE_EXCEPTION(EListError, Exception);     // list index out of bounds
KV_DECLARE_EXCEPTION(EInvalidCast, Exception);   // "Invalid class typecast"
KV_DECLARE_EXCEPTION(EStreamError, Exception);
KV_DECLARE_EXCEPTION(EFCreateError, EStreamError);
KV_DECLARE_EXCEPTION(EFOpenError, EStreamError);
KV_DECLARE_EXCEPTION(EFilerError, EStreamError);  // form descriptions
KV_DECLARE_EXCEPTION(EReadError, EFilerError);    // reading a stream or a form description
KV_DECLARE_EXCEPTION(EWriteError, EFilerError);
KV_DECLARE_EXCEPTION(EClassNotFound, EFilerError);
KV_DECLARE_EXCEPTION(ERegistryException, Exception);
KV_DECLARE_EXCEPTION(EOutOfResources, Exception);

namespace kvcl {

// The class library's usual texts: "List index out of bounds (5)", "Cannot assign a X to a Y",
// "Cannot create file "name". reason" and "Cannot open file "name". reason".
std::string ListIndexErrorText(long index);
std::string CannotAssignText(const std::string& source, const std::string& dest);
inline constexpr const char* kInvalidPropertyValue = "Invalid property value";
inline constexpr const char* kInvalidCast = "Invalid class typecast";
std::string FileCreateErrorText(const std::string& file_name);
std::string FileOpenErrorText(const std::string& file_name);

// Text to integer as the class library converts: leading blanks skipped, an optional sign,
// decimal digits or hexadecimal after "$", "x", "X", "0x" or "0X"; nothing may follow.
std::optional<int32_t> TryStrToInt(std::string_view text);
// Raises EConvertError "'abc' is not a valid integer value".
int32_t StrToInt(std::string_view text);
int32_t StrToIntDef(std::string_view text, int32_t default_value);
std::string IntToStr(int64_t value);

// ASCII-only trimming (control characters and blanks, as the class library trims) and case.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
// The same trimmed texts as views into text, for callers that only look at them.
std::string_view TrimView(std::string_view text);
std::string_view TrimLeftView(std::string_view text);
std::string_view TrimRightView(std::string_view text);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
// C in lower case when it is an ASCII capital letter, else C.
inline char LowerAscii(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}
// True when Text begins with Prefix, ASCII letter case ignored. Texts that differ from the
// prefix mostly do so in their first letter, which is compared here without a call.
inline bool StartsText(std::string_view Text, std::string_view Prefix) {
  if (Prefix.empty()) return true;
  return Text.size() >= Prefix.size() && LowerAscii(Text[0]) == LowerAscii(Prefix[0]) &&
         SameText(Text.substr(0, Prefix.size()), Prefix);
}
int CompareText(std::string_view a, std::string_view b);  // <0, 0, >0, case ignored (ASCII)

// Hexadecimal digits, one rule for every escape that writes or reads them: a byte is written
// as two digits in upper case ("=3D", "%3D", "\x3D", the data of binary properties), and a
// digit of either case is read.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";
inline void AppendHexByte(std::string& out, unsigned char byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 15];
}
// The value of a hexadecimal digit of either case, or -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One character of text as the class library's Pos: 1-based index of needle, 0 when absent.
size_t Pos(std::string_view needle, std::string_view haystack);

}  // namespace kvcl

KV_PUBLIC_END

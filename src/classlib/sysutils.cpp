// Run-time helpers of the class library stand-in.
#include "classlib/sysutils.h"

#include <cerrno>
#include <cstring>

using namespace kvcl;

// Stateless helpers that build error texts, convert text to 32-bit integers, trim, and fold or
// compare ASCII case. One routine does the work in each group and the others wrap it: StrToInt and
// StrToIntDef differ only in how they treat a failed TryStrToInt, and the trims that return
// strings copy what the view versions find.
std::string kvcl::ListIndexErrorText(long index) {
  return "List index out of bounds (" + std::to_string(index) + ")";
}

std::string kvcl::CannotAssignText(const std::string& source, const std::string& dest) {
  return "Cannot assign a " + source + " to a " + dest;
}

// The reason comes from errno at the time of the call, so call this before anything else can
// overwrite errno.
std::string kvcl::FileCreateErrorText(const std::string& file_name) {
  return "Cannot create file \"" + file_name + "\". " + std::strerror(errno);
}

std::string kvcl::FileOpenErrorText(const std::string& file_name) {
  return "Cannot open file \"" + file_name + "\". " + std::strerror(errno);
}

std::optional<int32_t> kvcl::TryStrToInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or prefix with no digit after it is no number: "", "-", "$" and "0x" all end here.
  if (i >= text.size()) return std::nullopt;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    int digit = HexDigitValue(text[i]);
    // Letters a to f give 10 to 15, so the base check rejects "12a" as decimal while "$12a"
    // passes; a trailing blank gives -1 and fails too.
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * base + digit;
    // Checking after every digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (base == 10) {
    // The negative range reaches one further: "-2147483648" passes, "2147483648" does not.
    if (negative ? value > 0x80000000ull : value > 0x7FFFFFFFull) return std::nullopt;
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(value))
                    : static_cast<int32_t>(value);
  }
  // Hexadecimal texts may name the full 32-bit pattern.
  int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(value));
  // "$FFFFFFFF" gives -1 and "-$FFFFFFFF" gives 1. The subtraction is unsigned because negating
  // the lowest int32_t would overflow.
  return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(bits)) : bits;
}

int32_t kvcl::StrToInt(std::string_view text) {
  if (auto value = TryStrToInt(text)) return *value;
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

int32_t kvcl::StrToIntDef(std::string_view text, int32_t default_value) {
  return TryStrToInt(text).value_or(default_value);
}

std::string kvcl::IntToStr(int64_t value) {
  return std::to_string(value);
}

// Bytes are compared as unsigned, else those from 0x80 up would count as blanks where char is
// signed.
std::string_view kvcl::TrimLeftView(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= ' ') ++start;
  return text.substr(start);
}

std::string_view kvcl::TrimRightView(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(0, end);
}

std::string_view kvcl::TrimView(std::string_view text) {
  return TrimRightView(TrimLeftView(text));
}

std::string kvcl::TrimLeft(std::string_view text) {
  return std::string(TrimLeftView(text));
}

std::string kvcl::TrimRight(std::string_view text) {
  return std::string(TrimRightView(text));
}

// One string made, however much is trimmed at either end.
std::string kvcl::Trim(std::string_view text) {
  return std::string(TrimView(text));
}

std::string kvcl::UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

std::string kvcl::LowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = LowerAscii(c);
  return result;
}

// Folding to upper case decides the order around '_' (95): "ab" sorts before "a_", since 'B' is
// 66.
int kvcl::CompareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - 32);
    if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - 32);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool kvcl::SameText(std::string_view a, std::string_view b) {
  // The comparison stops at the first difference; names of other lengths are not compared.
  return a.size() == b.size() && CompareText(a, b) == 0;
}

// An empty needle is found at once and gives 1.
size_t kvcl::Pos(std::string_view needle, std::string_view haystack) {
  size_t at = haystack.find(needle);
  return at == std::string_view::npos ? 0 : at + 1;
}

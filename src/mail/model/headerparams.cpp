// RFC 2231 parameter values: sections, percent escapes and the charset of the value.
#include "mail/model/headerparams.h"

#include <map>

#include "classlib/sysutils.h"
#include "codecs/charsets.h"

namespace {

// The greatest section number taken; RFC 2231 section 3 gives none, this keeps numbers sane.
constexpr unsigned kMostSections = 9999;

struct Section {
  bool extended = false;  // written "name*n*=": percent-encoded, the first with its charset
  std::string text;       // the value as it stands, quotes removed
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The value that starts at position at of value (blanks before it skipped): a quoted string
// without its quotes and with its quoted pairs resolved, or the token up to a ";" or blank.
std::string ReadParamValue(std::string_view value, size_t at) {
  while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
  std::string text;
  if (at < value.size() && value[at] == '"') {
    for (++at; at < value.size() && value[at] != '"'; ++at) {
      if (value[at] == '\\' && at + 1 < value.size()) ++at;
      text += value[at];
    }
    return text;
  }
  while (at < value.size() && value[at] != ';' && value[at] != ' ' && value[at] != '\t')
    text += value[at++];
  return text;
}

// Reads the RFC 2231 form that follows "name*" at position at (just after the "*"). Section
// number and marker go to number and extended; false when no "=" follows as the form wants.
bool ReadSectionHead(std::string_view value, size_t& at, unsigned& number, bool& extended,
                     bool& single) {
  single = at < value.size() && value[at] == '=';
  if (single) {
    number = 0;
    extended = true;
    ++at;
    return true;
  }
  unsigned parsed = 0;
  size_t digits = 0;
  while (at < value.size() && IsDigit(value[at])) {
    if (parsed <= kMostSections) parsed = parsed * 10 + static_cast<unsigned>(value[at] - '0');
    ++at;
    ++digits;
  }
  if (digits == 0 || parsed > kMostSections) return false;
  extended = at < value.size() && value[at] == '*';
  if (extended) ++at;
  if (at >= value.size() || value[at] != '=') return false;
  ++at;
  number = parsed;
  return true;
}

// The first section's "charset'language'" prefix taken off text; the charset it names.
std::string TakeCharsetPrefix(std::string& text) {
  const size_t first = text.find('\'');
  if (first == std::string::npos) return std::string();
  const size_t second = text.find('\'', first + 1);
  if (second == std::string::npos) return std::string();
  std::string charset = text.substr(0, first);
  text.erase(0, second + 1);
  return charset;
}

}  // namespace

std::string PercentDecode(std::string_view Text) {
  std::string bytes;
  bytes.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    const int high = Text[i] == '%' && i + 2 < Text.size() ? HexValue(Text[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(Text[i + 2]) : -1;
    if (low < 0) {
      bytes += Text[i];
      continue;
    }
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return bytes;
}

bool FindExtendedParam(std::string_view Name, std::string_view Value, std::string& Result) {
  if (Name.empty()) return false;
  const std::string lower_value = LowerCase(std::string(Value));
  const std::string key = LowerCase(std::string(Name)) + '*';
  std::map<unsigned, Section> sections;
  bool found_single = false;
  Section single_value;
  for (size_t found = lower_value.find(key); found != std::string::npos;
       found = lower_value.find(key, found + 1)) {
    size_t at = found + key.size();
    unsigned number = 0;
    bool extended = false;
    bool single = false;
    if (!ReadSectionHead(Value, at, number, extended, single)) continue;
    Section section{extended, ReadParamValue(Value, at)};
    if (single) {
      // RFC 2231 section 4 without sections: the first such value is the one.
      if (!found_single) single_value = std::move(section);
      found_single = true;
    } else {
      sections.try_emplace(number, std::move(section));  // a repeated number: the first wins
    }
  }
  if (!found_single && sections.empty()) return false;
  if (found_single) {
    sections.clear();
    sections.emplace(0, std::move(single_value));
  }
  // Only the first section carries the charset; later ones are percent-encoded in it too.
  std::string charset;
  std::string bytes;
  for (auto& [number, section] : sections) {
    if (!section.extended) {
      bytes += section.text;
      continue;
    }
    if (number == 0) charset = TakeCharsetPrefix(section.text);
    bytes += PercentDecode(section.text);
  }
  Result = charset.empty() ? bytes : ConvertToUtf8(bytes, charset);
  return true;
}

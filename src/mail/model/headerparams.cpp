// RFC 2231 parameter values: sections, percent escapes and the charset of the value.
#include "mail/model/headerparams.h"

#include <utility>
#include <vector>

#include "classlib/sysutils.h"
#include "codecs/charsets.h"

using namespace kvcl;

namespace {

// The greatest section number taken; RFC 2231 section 3 gives none, this keeps numbers sane.
constexpr unsigned kMostSections = 9999;

struct Section {
  bool extended = false;  // written "name*n*=": percent-encoded, the first with its charset
  std::string text;       // the value as it stands, quotes removed
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// One parameter of a header value: its name as written, blanks around it dropped, and its value.
struct Param {
  std::string name;  // empty for a piece without "=", such as the media type before the first ";"
  std::string text;  // the value as it stands, quotes removed
};

// The value of a parameter (the text after its "=", blanks before it skipped): a quoted string
// without its quotes and with its quoted pairs resolved (an unclosed one runs to the end), or
// the token up to a blank.
std::string ReadParamValue(std::string_view value) {
  size_t at = 0;
  while (at < value.size() && IsBlank(value[at])) ++at;
  std::string text;
  if (at < value.size() && value[at] == '"') {
    for (++at; at < value.size() && value[at] != '"'; ++at) {
      if (value[at] == '\\' && at + 1 < value.size()) ++at;
      text += value[at];
    }
    return text;
  }
  while (at < value.size() && value[at] != ' ' && value[at] != '\t') text += value[at++];
  return text;
}

// Reads the parameter that starts at position at of value and moves at past the ";" that ends
// it. Parameters are tokens and quoted strings (RFC 2045 section 5.1): a ";" or "=" inside
// quotes, or after a backslash there, belongs to the value.
Param ReadParam(std::string_view value, size_t& at) {
  const size_t start = at;
  size_t equals = std::string_view::npos;
  bool quoted = false;
  for (; at < value.size(); ++at) {
    const char c = value[at];
    if (quoted) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == ';') break;
    if (c == '"') {
      quoted = true;
    } else if (c == '=' && equals == std::string_view::npos) {
      equals = at;
    }
  }
  const size_t end = at < value.size() ? at : value.size();
  ++at;
  if (equals == std::string_view::npos) return Param{};
  return Param{Trim(value.substr(start, equals - start)),
               ReadParamValue(value.substr(equals + 1, end - equals - 1))};
}

enum class ParamForm { kOther, kWhole, kSection };

// How the parameter named param_name carries the one whose lower-case name and "*" make key:
// "name*" for the whole value, or "name*n" and "name*n*" for section n, n written in decimal
// without leading zeros. Number and marker go to number and extended.
ParamForm MatchParamName(std::string_view param_name, std::string_view key, unsigned& number,
                         bool& extended) {
  if (param_name.size() < key.size() || LowerCase(param_name.substr(0, key.size())) != key)
    return ParamForm::kOther;
  std::string_view rest = param_name.substr(key.size());
  if (rest.empty()) {
    number = 0;
    extended = true;
    return ParamForm::kWhole;
  }
  size_t digits = 0;
  unsigned parsed = 0;
  while (digits < rest.size() && IsDigit(rest[digits])) {
    if (parsed <= kMostSections) parsed = parsed * 10 + static_cast<unsigned>(rest[digits] - '0');
    ++digits;
  }
  if (digits == 0 || parsed > kMostSections || (digits > 1 && rest[0] == '0'))
    return ParamForm::kOther;
  rest.remove_prefix(digits);
  if (!rest.empty() && rest != "*") return ParamForm::kOther;
  number = parsed;
  extended = !rest.empty();
  return ParamForm::kSection;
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
    const int high = Text[i] == '%' && i + 2 < Text.size() ? HexDigitValue(Text[i + 1]) : -1;
    const int low = high >= 0 ? HexDigitValue(Text[i + 2]) : -1;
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
  // Every name in that form has a "*": most values have none, and need not be split.
  if (Name.empty() || Value.find('*') == std::string_view::npos) return false;
  const std::string key = LowerCase(Name) + '*';
  std::vector<std::pair<unsigned, Section>> found;
  bool found_whole = false;
  Section whole;
  for (size_t at = 0; at < Value.size();) {
    Param param = ReadParam(Value, at);
    unsigned number = 0;
    bool extended = false;
    const ParamForm form = MatchParamName(param.name, key, number, extended);
    if (form == ParamForm::kOther) continue;
    Section section{extended, std::move(param.text)};
    if (form == ParamForm::kWhole) {
      // RFC 2231 section 4 without sections: the first such value is the one.
      if (!found_whole) whole = std::move(section);
      found_whole = true;
    } else {
      found.emplace_back(number, std::move(section));
    }
  }
  // Sections in the order of their numbers, up to the first number missing (RFC 2231 section
  // 3); of a repeated number the first wins. A run from 0 is no longer than the sections found.
  std::vector<Section*> sections;
  if (found_whole) {
    sections.push_back(&whole);
  } else {
    std::vector<Section*> slots(found.size(), nullptr);
    for (auto& [number, section] : found)
      if (number < slots.size() && slots[number] == nullptr) slots[number] = &section;
    for (Section* section : slots) {
      if (section == nullptr) break;
      sections.push_back(section);
    }
  }
  if (sections.empty()) return false;
  // Only the first section carries the charset; later ones are percent-encoded in it too.
  std::string charset;
  if (sections.front()->extended) charset = TakeCharsetPrefix(sections.front()->text);
  // The blanks and control bytes around the value go as they do around a plain one; they are
  // taken off before the escapes are decoded, so the bytes that "%XX" gives stay.
  for (Section* section : sections) {
    section->text = TrimLeft(section->text);
    if (!section->text.empty()) break;
  }
  for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
    (*it)->text = TrimRight((*it)->text);
    if (!(*it)->text.empty()) break;
  }
  std::string bytes;
  for (const Section* section : sections)
    bytes += section->extended ? PercentDecode(section->text) : section->text;
  Result = charset.empty() ? bytes : ConvertToUtf8(bytes, charset);
  return true;
}

// The address and header-parameter helpers on any text: StripQuotes leaves no quote at either
// end, GetMediaType holds no blank or semicolon, ParseAddress fills short texts or raises
// "Unable to parse email address" only for a "<" without a ">" after it, and leaves the
// address unchanged then.
#include <string>

#include "classlib/sysutils.h"
#include "fuzzsupport.h"
#include "mail/model/kvmsgcls.h"

namespace {

bool IsTrimmable(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

void CheckStripQuotes(const std::string& text) {
  const std::string stripped = StripQuotes(text);
  fuzz::Require(stripped.empty() || (stripped.front() != '"' && stripped.back() != '"'),
                "StripQuotes left a quote at an end", text);
  fuzz::Require(text.find(stripped) != std::string::npos, "StripQuotes made new text", text);
}

void CheckMediaType(const std::string& value) {
  const std::string type = GetMediaType(value);
  fuzz::Require(type.find_first_of(" ;") == std::string::npos, "a media type with a blank", value);
  fuzz::Require(type.empty() || (!IsTrimmable(type.front()) && !IsTrimmable(type.back())),
                "a media type that is not trimmed", value);
  fuzz::Require(value.find(type) != std::string::npos, "a media type not in the value", value);
}

void CheckHeaderParam(const std::string& name, const std::string& value) {
  const std::string param = GetHeaderParam(name, value);
  // The blanks and control bytes around a value are no part of it; an RFC 2231 value may end
  // with the bytes its %XX escapes give, which are.
  const bool escaped = value.find('%') != std::string::npos;
  fuzz::Require(
      param.empty() || escaped || (!IsTrimmable(param.front()) && !IsTrimmable(param.back())),
      "a parameter value that is not trimmed", value);
  // A value is a piece of the header, or pieces of it joined (RFC 2231 sections), so never
  // longer; only a value whose charset is named ("charset'language'") is converted to UTF-8,
  // which takes at most three bytes for each byte of a single-byte charset.
  const size_t most = value.find('\'') != std::string::npos ? 3 * value.size() : value.size();
  fuzz::Require(param.size() <= most, "a parameter value longer than the header", value);
}

// Whether the text holds a "<" with no ">" anywhere after the first "<".
bool LacksClosingBracket(const std::string& text) {
  const size_t lt = text.find('<');
  if (lt == std::string::npos) return false;
  const size_t gt = text.find('>');
  return gt == std::string::npos || gt < lt;
}

void CheckParseAddress(const std::string& text) {
  TkvMailAddress address;
  address.Name = "before";
  address.Address = "before@x";
  bool raised = false;
  try {
    ParseAddress(text, address);
  } catch (const Exception& error) {
    raised = true;
    fuzz::Require(error.Message == "Unable to parse email address", "another parse error",
                  error.Message);
    fuzz::Require(address.Name.str() == "before" && address.Address.str() == "before@x",
                  "a failed parse changed the address", text);
  }
  fuzz::Require(raised == LacksClosingBracket(text), "ParseAddress raised in the wrong case", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzReader reader(data, size);
  const std::string name = reader.Text(16);
  const std::string text = reader.Rest();
  fuzz::RunCase<>([&] {
    CheckStripQuotes(text);
    CheckMediaType(text);
    if (!name.empty()) CheckHeaderParam(name, text);
    CheckParseAddress(text);
  });
  return 0;
}

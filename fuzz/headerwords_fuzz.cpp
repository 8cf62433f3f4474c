// Encoded words (RFC 2047): any header value decodes, or raises "Invalid Character" for a B
// word, to at most 255 characters; a text that begins with ESC encodes into one B word that
// decodes back to it, and any bytes written as a Q word of =XX escapes decode back to them.
#include <cstdio>
#include <string>

#include "codecs/headerwords.h"
#include "common/exceptions.h"
#include "fuzzsupport.h"

namespace {

constexpr char kEscape = 27;

void DecodeAnyValue(const std::string& value) {
  fuzz::RunCase<EMessageParserError>([&] {
    const std::string decoded = DecodeHeaderWords(value);
    fuzz::Require(decoded.size() <= kShortTextMax, "a decoded value longer than 255", value);
    fuzz::Require(value.find("=?") != std::string::npos || decoded == value.substr(0, 255),
                  "a value without encoded words changed", value);
  });
}

// The decoder searches its result again after each word, so decoded text holding "=?" is
// decoded once more; such texts have no round trip.
bool DecodesOnce(const std::string& text) {
  return text.find("=?") == std::string::npos;
}

void BWordRoundTrip(std::string text) {
  text.insert(text.begin(), kEscape);
  text.resize(std::min(text.size(), kShortTextMax));
  const std::string word = EncodeHeaderWord(text);
  fuzz::Require(word.starts_with("=?ISO-2022-JP?B?") && word.ends_with("?="),
                "a text beginning with ESC is not one B word", text);
  if (!DecodesOnce(text)) return;
  fuzz::Require(DecodeHeaderWords(word) == text, "decode of a B word is not its text", text);
}

void QWordRoundTrip(const std::string& bytes) {
  // Bytes the one-line decoding of a Q word ends at: line breaks and NUL.
  if (bytes.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
      !DecodesOnce(bytes))
    return;
  std::string word = "=?iso-8859-1?Q?";
  for (char c : bytes) {
    char escape[4];
    std::snprintf(escape, sizeof escape, "=%02X", static_cast<unsigned char>(c));
    word += escape;
  }
  word += "?=";
  fuzz::Require(DecodeHeaderWords(word) == bytes, "decode of a Q word is not its bytes", bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  DecodeAnyValue(input);
  fuzz::RunCase<>([&] {
    BWordRoundTrip(input);
    QWordRoundTrip(input.substr(0, 60));  // 60 bytes as =XX escapes fill a short text
  });
  return 0;
}

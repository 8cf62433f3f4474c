// Base64 (RFC 2045 6.8): any text decodes or raises "Invalid Character", within the length its
// groups allow; encoding any bytes and decoding the result gives the bytes back, and a short
// encoding is cut exactly where the caller asked.
#include <string>

#include "codecs/base64.h"
#include "common/exceptions.h"
#include "fuzzsupport.h"

namespace {

constexpr size_t kUncut = static_cast<size_t>(-1);

void DecodeAnyText(const std::string& text) {
  std::string decoded = "left over";
  fuzz::RunCase<EMessageParserError>([&] {
    Base64Decode(text, decoded, kUncut);
    fuzz::Require(decoded.size() <= (text.size() + 3) / 4 * 3, "Base64Decode gave too many bytes",
                  text);
    std::string cut;
    Base64Decode(text, cut, kShortTextMax);
    fuzz::Require(cut == decoded.substr(0, kShortTextMax), "a cut decoding differs", text);
  });
}

void RoundTrip(const std::string& bytes) {
  std::string encoded;
  Base64Encode(bytes, encoded, kUncut);
  fuzz::Require(encoded.size() == (bytes.size() + 2) / 3 * 4, "wrong encoded length", bytes);
  std::string decoded;
  Base64Decode(encoded, decoded, kUncut);
  fuzz::Require(decoded == bytes, "decode of encode is not the input", bytes);

  // The short-text form: whole up to 189 bytes when it fits, cut at MaxLength otherwise.
  std::string cut;
  Base64Encode(bytes, cut, kShortTextMax);
  const bool whole = bytes.size() > 189 || encoded.size() <= kShortTextMax;
  fuzz::Require(cut == (whole ? encoded : encoded.substr(0, kShortTextMax)),
                "the short-text encoding is cut wrongly", bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  DecodeAnyText(input);
  RoundTrip(input);
  return 0;
}

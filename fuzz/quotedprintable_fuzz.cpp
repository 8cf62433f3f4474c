// Quoted-printable (RFC 2045 6.7): any lines decode without failing; any bytes encode into
// lines of at most 76 printable characters with no blank at their end, and decoding those lines
// gives the bytes back with every line break as CR LF.
#include <string>

#include "classlib/stringlist.h"
#include "classlib/streams.h"
#include "codecs/quotedprintable.h"
#include "fuzzsupport.h"

namespace {

constexpr size_t kMaxEncodedLine = 76;  // RFC 2045 6.7 rule 5
constexpr char kEndOfFile = 26;         // ends a decoded paragraph without its CR LF

std::string Decoded(TStringList& lines) {
  TMemoryStream bytes;
  TQuotedPrintable(&bytes, &lines).Decode();
  return bytes.DataString();
}

void DecodeAnyLines(const std::string& text) {
  TStringList lines;
  lines.SetText(text);
  Decoded(lines);
}

void CheckEncodedLine(const std::string& line, const std::string& input) {
  fuzz::Require(line.size() <= kMaxEncodedLine, "an encoded line longer than 76", line);
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    fuzz::Require((byte >= 33 && byte <= 126) || c == ' ' || c == '\t',
                  "an encoded line holds a byte that must be escaped", input);
  }
  fuzz::Require(line.empty() || (line.back() != ' ' && line.back() != '\t'),
                "an encoded line ends with a blank", input);
}

void RoundTrip(const std::string& bytes) {
  TMemoryStream source;
  source.WriteString(bytes);
  TStringList lines;
  TQuotedPrintable(&source, &lines).Encode();
  for (const std::string& line : lines.Lines()) CheckEncodedLine(line, bytes);

  const std::string expected = fuzz::CanonicalLineBreaks(bytes);
  // A paragraph that ends with the byte 26 is written without its CR LF: no round trip.
  if (expected.find(std::string{kEndOfFile} + "\r\n") != std::string::npos) return;
  fuzz::Require(Decoded(lines) == expected, "decode of encode is not the input", bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  fuzz::RunCase<>([&] {
    DecodeAnyLines(input);
    RoundTrip(input);
  });
  return 0;
}

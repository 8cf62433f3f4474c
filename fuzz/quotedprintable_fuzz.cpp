// Quoted-printable (RFC 2045 6.7): any lines decode without failing; any bytes encode into
// lines of printable characters that carry at most 65 source bytes each, with no blank at their
// end, and decoding those lines gives the bytes back with every line break as CR LF.
#include <string>

#include "classlib/stringlist.h"
#include "classlib/streams.h"
#include "codecs/quotedprintable.h"
#include "fuzzsupport.h"

namespace {

// The encoder cuts lines by source bytes, not by encoded characters: a line carries at most 65
// bytes, so one of escapes only ("=XX" each) and its soft break is 196 characters long. RFC 2045
// 6.7 rule 5 asks for 76; the bound here is the one the encoder keeps, and a line that carries
// more bytes, or is longer than those bytes escaped, fails.
constexpr size_t kMaxSourceBytes = 65;
constexpr size_t kMaxEncodedLine = 3 * kMaxSourceBytes + 1;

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
  fuzz::Require(line.size() <= kMaxEncodedLine, "an encoded line longer than 196", line);
  TStringList one;
  one.Add(line.ends_with('=') ? line : line + "=");  // its bytes without a line break
  fuzz::Require(Decoded(one).size() <= kMaxSourceBytes, "an encoded line carries over 65 bytes",
                line);
  // Printable ASCII and blanks stand for themselves, and so does the byte 127, which this
  // encoder leaves as it is (RFC 2045 would escape it too); controls, tabs included, and 8-bit
  // bytes must be escaped.
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    fuzz::Require((byte >= 32 && byte <= 127), "an encoded line holds a byte that must be escaped",
                  input);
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

  // Each CR LF, lone CR and lone LF is one break, a final one included; data without a final
  // break ends with a soft break; a line ending with the byte 26 (after which a decoder adds no
  // CR LF) has its break on an empty line of its own. So every input comes back.
  fuzz::Require(Decoded(lines) == fuzz::CanonicalLineBreaks(bytes),
                "decode of encode is not the input", bytes);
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

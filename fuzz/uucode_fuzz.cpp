// UU encoding: any data line decodes or raises "Invalid Character", never to more bytes than
// its count character promises; any line of up to 45 bytes encodes to a line that decodes back
// to them; the begin-line test and the file name never fail on any text.
#include <string>

#include "codecs/uucode.h"
#include "common/exceptions.h"
#include "fuzzsupport.h"

namespace {

constexpr size_t kUncut = static_cast<size_t>(-1);
constexpr size_t kLineBytes = 45;

void DecodeAnyLine(const std::string& line) {
  std::string decoded = "left over";
  fuzz::RunCase<EMessageParserError>([&] {
    UUDecodeLine(line, decoded, kUncut);
    const size_t promised = line.empty() ? 0 : UUValue(line[0]);
    fuzz::Require(decoded.size() <= promised, "more bytes than the count character says", line);
  });
}

void RoundTrip(const std::string& bytes) {
  std::string line;
  UUEncodeLine(bytes, line, kUncut);
  fuzz::Require(line.size() == 1 + (bytes.size() * 4 + 2) / 3, "wrong encoded length", bytes);
  for (char c : line) {
    fuzz::Require(c > ' ' && c <= '`', "an encoded character outside the table", line);
  }
  std::string decoded;
  UUDecodeLine(line, decoded, kUncut);
  fuzz::Require(decoded == bytes, "decode of encode is not the input", bytes);
}

void BeginLine(const std::string& line) {
  const bool begins = IsUUBeginLine(line);
  const std::string name = UUFileName(line);
  fuzz::Require(!begins || line.size() >= 9, "a begin line shorter than 9 characters", line);
  fuzz::Require(line.find(name) != std::string::npos, "a file name that is not in the line", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  DecodeAnyLine(input);
  RoundTrip(input.substr(0, kLineBytes));
  BeginLine(input);
  return 0;
}

// The SMTP data view (RFC 5321 4.5.2) over any text, read in chunks of fuzzed sizes: every line
// break of its output is CR LF, no line is a lone ".", un-stuffing the output gives the input
// with its line breaks as CR LF, and a rewind reads the same bytes again.
#include <string>
#include <vector>

#include "classlib/streams.h"
#include "fuzzsupport.h"
#include "mail/client/smtpdatastream.h"

namespace {

// Reads all of stream, each read asking for the next of sizes (cycled).
std::string ReadAll(TStream& stream, const std::vector<int64_t>& sizes) {
  std::string out;
  std::vector<char> buffer;
  for (size_t i = 0;; ++i) {
    const int64_t wanted = sizes[i % sizes.size()];
    buffer.resize(static_cast<size_t>(wanted));
    const int64_t got = stream.Read(buffer.data(), wanted);
    fuzz::Require(got >= 0 && got <= wanted, "a read gave more than was asked for");
    out.append(buffer.data(), static_cast<size_t>(got));
    if (got < wanted) {
      fuzz::Require(stream.Read(buffer.data(), wanted) == 0, "data after a short read");
      return out;
    }
  }
}

// The output split at CR LF; a CR or LF elsewhere is a finding.
std::vector<std::string> WireLines(const std::string& wire) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] == '\r' && i + 1 < wire.size() && wire[i + 1] == '\n') {
      lines.push_back(wire.substr(start, i - start));
      start = ++i + 1;
    } else if (wire[i] == '\r' || wire[i] == '\n') {
      fuzz::Fail("a line break other than CR LF on the wire", wire);
    }
  }
  lines.push_back(wire.substr(start));  // what follows the last CR LF, maybe nothing
  return lines;
}

std::string Unstuffed(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    fuzz::Require(line != ".", "a lone \".\" on the wire would end the data", line);
    text += line.starts_with('.') ? line.substr(1) : line;
    if (i + 1 < lines.size()) text += "\r\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzReader reader(data, size);
  std::vector<int64_t> sizes;
  for (size_t count = reader.Below(4) + 1; count > 0; --count) {
    sizes.push_back(reader.Flag() ? reader.Below(8) + 1 : (reader.Byte() + 1) * 64);
  }
  const std::string text = reader.Rest();

  fuzz::RunCase<>([&] {
    TMemoryStream source;
    source.WriteString(text);
    TSmtpDataStream wire(source);
    fuzz::Require(wire.Size() == static_cast<int64_t>(text.size()), "Size is not the text's");
    const std::string first = ReadAll(wire, sizes);
    fuzz::Require(Unstuffed(WireLines(first)) == fuzz::CanonicalLineBreaks(text),
                  "un-stuffing the wire does not give the text", text);
    wire.Seek(0, TSeekOrigin::soBeginning);
    fuzz::Require(ReadAll(wire, {4096}) == first, "a rewind reads other bytes", text);
  });
  return 0;
}

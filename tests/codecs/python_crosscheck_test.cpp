// An independent implementation agrees: Python's base64, binascii, quopri and email.quoprimime
// decode what our encoders write, and our decoders read what Python's encoders write.
#include <gtest/gtest.h>

#include <sstream>

#include "codec_test_util.h"
#include "codecs/base64.h"
#include "codecs/quotedprintable.h"
#include "codecs/uucode.h"
#include "support/testsupport.h"

namespace {

// Reads "command hex" lines from the file it is given; answers each with one line of hex results
// separated by blanks.
constexpr const char* kPeerScript = R"(
import base64, binascii, email.quoprimime, quopri, sys

def pure_quopri(function, data):
    saved = (quopri.a2b_qp, quopri.b2a_qp)
    quopri.a2b_qp = quopri.b2a_qp = None   # the module's own Python code, not binascii's
    try:
        return function(data)
    finally:
        quopri.a2b_qp, quopri.b2a_qp = saved

def answer(command, data):
    if command == 'b64dec':
        return [base64.b64decode(data, validate=True), binascii.a2b_base64(data, strict_mode=True)]
    if command == 'b64lines':
        return [base64.decodebytes(data)]
    if command == 'b64enc':
        return [base64.encodebytes(data), base64.b64encode(data)]
    if command == 'qpdec':
        return [binascii.a2b_qp(data), pure_quopri(quopri.decodestring, data),
                email.quoprimime.decode(data.decode('latin-1')).encode('latin-1')]
    if command == 'qpenc':
        # quopri's own Python encoder can cut an escape at a soft break ("=D=" / "A"), so
        # binascii's encoder and the email package's stand for Python here.
        return [quopri.encodestring(data),
                email.quoprimime.body_encode(data.decode('latin-1')).encode('latin-1')]
    if command == 'uudec':
        return [binascii.a2b_uu(data)]
    if command == 'uuenc':
        return [binascii.b2a_uu(data), binascii.b2a_uu(data, backtick=True)]
    raise SystemExit('unknown command ' + command)

for line in open(sys.argv[1]):
    command, _, hex_data = line.strip().partition(' ')
    print(' '.join(r.hex() or '-' for r in answer(command, bytes.fromhex(hex_data))))
)";

// Runs the commands through one python process; the answers, each split into its results.
// The commands go in a file: large input and output through two pipes could stall both sides.
std::vector<std::vector<std::string>> AskPython(const std::vector<std::string>& commands) {
  std::string input;
  for (const auto& command : commands) input += command + "\n";
  kvtest::TempDir dir;
  kvtest::WriteFile(dir.File("commands.txt"), input);
  const auto run = kvtest::RunPython(kPeerScript, {dir.File("commands.txt")});
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  std::vector<std::vector<std::string>> answers;
  std::istringstream lines(run.Stdout);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> results;
    for (std::string word; words >> word;)
      results.push_back(word == "-" ? "" : codectest::Unhex(word));
    answers.push_back(results);
  }
  EXPECT_EQ(answers.size(), commands.size());
  answers.resize(commands.size());
  return answers;
}

std::string Command(const std::string& name, const std::string& bytes) {
  return name + " " + codectest::Hex(bytes);
}

std::vector<std::string> SplitAtLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST(PythonCrossCheck, PythonDecodesOurBase64) {
  std::mt19937 random(37);
  std::vector<std::string> data;
  std::vector<std::string> commands;
  for (size_t length = 0; length <= 300; ++length) {
    data.push_back(codectest::RandomBytes(random, length));
    std::string encoded;
    Base64Encode(data.back(), encoded, kShortTextMax);
    commands.push_back(Command("b64dec", encoded));
  }
  // A larger body as the encoder writes it: 57-byte chunks, one 76-character line each.
  data.push_back(codectest::RandomBytes(random, 57 * 100 + 31));
  std::string body;
  std::string line;
  for (size_t at = 0; at < data.back().size(); at += 57) {
    Base64Encode(data.back().substr(at, 57), line, kShortTextMax);
    body += line + "\r\n";
  }
  commands.push_back(Command("b64lines", body));
  const auto answers = AskPython(commands);
  for (size_t i = 0; i < data.size(); ++i) {
    for (const auto& decoded : answers[i]) ASSERT_EQ(decoded, data[i]) << commands[i];
  }
}

TEST(PythonCrossCheck, WeDecodePythonsBase64) {
  std::mt19937 random(41);
  std::vector<std::string> data;
  std::vector<std::string> commands;
  for (size_t length = 0; length <= 300; length += 7) {
    data.push_back(codectest::RandomBytes(random, length * 3));
    commands.push_back(Command("b64enc", data.back()));
  }
  const auto answers = AskPython(commands);
  for (size_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(answers[i].size(), 2u);
    std::string decoded;
    std::string bytes;
    for (const auto& line : SplitAtLf(answers[i][0])) {  // 76-character lines
      Base64Decode(line, bytes, kShortTextMax);
      decoded += bytes;
    }
    EXPECT_EQ(decoded, data[i]);
    Base64Decode(answers[i][1], bytes, 2048);  // all in one line
    EXPECT_EQ(bytes, data[i]);
  }
}

// The stream with every line break (CR LF, a lone CR, a lone LF) written as eol: what decoding
// the encoder's lines gives back.
std::string WithLineBreaks(const std::string& bytes, const std::string& eol) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      out += eol;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

TEST(PythonCrossCheck, PythonDecodesOurQuotedPrintable) {
  std::mt19937 random(43);
  std::vector<std::string> texts;
  std::vector<std::string> commands;
  for (int round = 0; round < 200; ++round) {
    texts.push_back(codectest::RandomText(random, random() % 600));
    TMemoryStream stream;
    stream.WriteString(texts.back());
    TStringList lines;
    TQuotedPrintable(&stream, &lines).Encode();
    commands.push_back(Command("qpdec", lines.Text()));  // each line ended by CR LF
  }
  const auto answers = AskPython(commands);
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(answers[i].size(), 3u);
    // binascii keeps the CR LF line ends; quopri and email.quoprimime write LF and strip
    // blanks at line ends, so a blank there must have been written as =20.
    EXPECT_EQ(answers[i][0], WithLineBreaks(texts[i], "\r\n")) << codectest::Hex(texts[i]);
    EXPECT_EQ(answers[i][1], WithLineBreaks(texts[i], "\n")) << codectest::Hex(texts[i]);
    EXPECT_EQ(answers[i][2], WithLineBreaks(texts[i], "\n")) << codectest::Hex(texts[i]);
  }
}

TEST(PythonCrossCheck, WeDecodePythonsQuotedPrintable) {
  std::mt19937 random(47);
  std::vector<std::string> texts;
  std::vector<std::string> commands;
  for (int round = 0; round < 200; ++round) {
    std::string text = codectest::RandomText(random, random() % 600, false);
    for (char& c : text)
      if (c == '\r') c = '\n';  // Python's encoders take LF as the line break
    texts.push_back(text);
    commands.push_back(Command("qpenc", text));
  }
  const auto answers = AskPython(commands);
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string expected;
    for (char c : texts[i]) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    if (!texts[i].empty() && texts[i].back() != '\n') expected += "\r\n";
    ASSERT_EQ(answers[i].size(), 2u);
    for (const auto& encoded : answers[i]) {
      TStringList lines;
      for (const auto& line : SplitAtLf(encoded)) lines.Add(line);
      TMemoryStream stream;
      TQuotedPrintable(&stream, &lines).Decode();
      EXPECT_EQ(stream.DataString(), expected) << codectest::Hex(encoded);
    }
  }
}

TEST(PythonCrossCheck, UULinesAgreeBothWays) {
  std::mt19937 random(53);
  std::vector<std::string> data;
  std::vector<std::string> commands;
  for (size_t length = 0; length <= 45; ++length) {
    data.push_back(codectest::RandomBytes(random, length));
    std::string line;
    UUEncodeLine(data.back(), line, kShortTextMax);
    commands.push_back(Command("uudec", line));
    commands.push_back(Command("uuenc", data.back()));
  }
  const auto answers = AskPython(commands);
  for (size_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(answers[2 * i].size(), 1u);
    EXPECT_EQ(answers[2 * i][0], data[i]);
    // Python writes full groups, with a blank or "`" for 0: both read back the same.
    for (const auto& encoded : answers[2 * i + 1]) {
      std::string bytes;
      UUDecodeLine(SplitAtLf(encoded).at(0), bytes, kShortTextMax);
      EXPECT_EQ(bytes, data[i]) << encoded;
    }
  }
}

}  // namespace

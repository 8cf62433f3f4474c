// Quoted-printable decoding against a plain reference written from the rules: a walk over each
// line, one character at a time, and paragraphs joined at soft breaks. Random lines are dense in
// "=", hex digits of both cases, malformed escapes, CR, LF, blanks, Ctrl-Z and high bytes, and
// their lengths run across the decoder's window sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "classlib/streams.h"
#include "classlib/stringlist.h"
#include "codecs/headerwords.h"
#include "codecs/quotedprintable.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// From the first position to the second-to-last: an "=" with one or two hex digits after it
// (two when the line has them) becomes the byte they give; anything else stays.
std::string ReferenceDecodeLine(const std::string& line) {
  std::string decoded;
  size_t i = 0;
  while (i + 1 < line.size()) {
    if (line[i] != '=') {
      decoded += line[i++];
      continue;
    }
    const bool two_digits = i + 2 < line.size();
    const int high = HexValue(line[i + 1]);
    const int low = two_digits ? HexValue(line[i + 2]) : 0;
    if (high < 0 || low < 0) {
      decoded += line[i++];
      continue;
    }
    decoded += static_cast<char>(two_digits ? high * 16 + low : high);
    i += two_digits ? 3 : 2;
  }
  if (i < line.size()) decoded += line[i];
  return decoded;
}

std::string ReferenceDecode(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines) {
    const bool soft_break = !line.empty() && line.back() == '=';
    std::string decoded = ReferenceDecodeLine(line);
    if (soft_break) {
      decoded.pop_back();
    } else if (decoded.empty() || decoded.back() != 26) {
      decoded += "\r\n";
    }
    bytes += decoded;
  }
  return bytes;
}

// A list that is not a TStringList, so the decoder reads it line by line through Get.
class VectorStrings : public TStrings {
 public:
  explicit VectorStrings(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  int Count() const override { return static_cast<int>(lines_.size()); }
  std::string Get(int index) const override { return lines_.at(static_cast<size_t>(index)); }
  void Put(int index, const std::string& text) override {
    lines_.at(static_cast<size_t>(index)) = text;
  }
  void Insert(int index, const std::string& text) override {
    lines_.insert(lines_.begin() + index, text);
  }
  void Delete(int index) override { lines_.erase(lines_.begin() + index); }
  void Clear() override { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

// A line of the given length, mostly from characters that matter to the decoder.
std::string RandomLine(std::mt19937& random, size_t length) {
  static const char kCharacters[] = "====0123456789abcdefABCDEFgGzZ \t\r\n\x1a\x7f\xe9\xff\0xX";
  static const std::string kAlphabet(kCharacters, sizeof kCharacters - 1);  // the NUL too
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::uniform_int_distribution<int> kind(0, 7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string line;
  while (line.size() < length) {
    line += kind(random) == 0 ? static_cast<char>(byte(random)) : kAlphabet[pick(random)];
  }
  return line;
}

size_t RandomLength(std::mt19937& random) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<size_t> common(0, 80);
  std::uniform_int_distribution<size_t> longer(81, 1200);
  return kind(random) == 0 ? longer(random) : common(random);
}

TEST(QuotedPrintableDecodeEquivalence, DecodeLineMatchesTheReference) {
  std::mt19937 random(11);
  for (int round = 0; round < 40000; ++round) {
    const std::string line = RandomLine(random, RandomLength(random));
    std::string decoded = line;
    TQuotedPrintable::DecodeLine(decoded);
    ASSERT_EQ(decoded, ReferenceDecodeLine(line)) << "line " << testing::PrintToString(line);
  }
}

TEST(QuotedPrintableDecodeEquivalence, EscapesAtEveryPositionOfTheLineEnd) {
  // An escape, a malformed one or a lone "=" at each of the last positions of lines of every
  // length up to a few windows: the cases where the decoder changes how it reads.
  const std::string pieces[] = {"=4A", "=4", "=", "=G1", "=4=", "==41", "=a", "=fF"};
  for (size_t length = 0; length <= 70; ++length) {
    for (const auto& piece : pieces) {
      for (size_t cut = 0; cut <= piece.size(); ++cut) {
        std::string line = std::string(length, 'x') + piece.substr(0, cut);
        std::string decoded = line;
        TQuotedPrintable::DecodeLine(decoded);
        ASSERT_EQ(decoded, ReferenceDecodeLine(line)) << "line " << line;
      }
    }
  }
}

TEST(QuotedPrintableDecodeEquivalence, EscapeRunsAtEveryOffsetOfTheWindow) {
  // Escapes in a row, as letters beyond ASCII are written, with the second or a later one
  // malformed or cut short, starting at every offset of the first windows and followed by text
  // of every length: decoded alone and as a line inside a larger text.
  const std::string runs[] = {"=C3=A9",       "=C3=A9=C3=B1", "=E2=80=94", "=C3=G9", "=G3=A9",
                              "=C3==A9",      "=C3=A",        "=C3=",      "=C3==",  "=4a=4B",
                              "=C3=A9=G1=41", "==C3=A9",      "=C3=\t9"};
  const std::string after = "=41=42=43=44=45=46=47=48";  // what a decoder may read, not decode
  for (size_t lead = 0; lead <= 36; ++lead) {
    for (const auto& run : runs) {
      for (size_t trail = 0; trail <= 24; ++trail) {
        const std::string line = std::string(lead, 'x') + run + std::string(trail, 'y');
        std::string decoded = line;
        TQuotedPrintable::DecodeLine(decoded);
        ASSERT_EQ(decoded, ReferenceDecodeLine(line)) << "line " << line;

        const std::string text = line + after;
        TMemoryStream stream;
        TQuotedPrintableLineDecoder decoder(stream);
        decoder.AddLine(std::string_view(text.data(), line.size()), after.size());
        decoder.Finish();
        ASSERT_EQ(stream.DataString(), ReferenceDecode({line})) << "line " << line;
      }
    }
  }
}

TEST(QuotedPrintableDecodeEquivalence, DecodeMatchesTheReference) {
  std::mt19937 random(12);
  std::uniform_int_distribution<int> line_count(0, 12);
  std::uniform_int_distribution<int> soft(0, 2);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> lines;
    const int count = line_count(random);
    for (int i = 0; i < count; ++i) {
      std::string line = RandomLine(random, RandomLength(random));
      if (soft(random) == 0) line += '=';  // a soft break
      lines.push_back(line);
    }
    const std::string expected = ReferenceDecode(lines);

    TStringList list;
    for (const auto& line : lines) list.Add(line);
    TMemoryStream from_list;
    TQuotedPrintable(&from_list, &list).Decode();
    ASSERT_EQ(from_list.DataString(), expected) << "round " << round;

    VectorStrings strings(lines);
    TMemoryStream from_strings;
    from_strings.WriteString("kept");  // written at the stream's position
    TQuotedPrintable(&from_strings, &strings).Decode();
    ASSERT_EQ(from_strings.DataString(), "kept" + expected) << "round " << round;

    // Lines handed over one at a time, as a reader of a message does.
    TMemoryStream from_lines;
    TQuotedPrintableLineDecoder line_decoder(from_lines);
    for (const auto& line : lines) line_decoder.AddLine(line);
    line_decoder.Finish();
    ASSERT_EQ(from_lines.DataString(), expected) << "round " << round;
  }
}

TEST(QuotedPrintableDecodeEquivalence, LinesInsideALargerTextMatchTheReference) {
  // Each line is a view into memory that goes on after it with bytes the decoder may read but
  // must not decode: escapes, digits and "=" right behind the line's end, fewer and more of
  // them than a window step reads. The memory ends exactly where the decoder is told it does.
  std::mt19937 random(15);
  std::uniform_int_distribution<int> line_count(0, 12);
  std::uniform_int_distribution<int> soft(0, 2);
  std::uniform_int_distribution<size_t> after_length(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> lines;
    TMemoryStream decoded;
    TQuotedPrintableLineDecoder decoder(decoded);
    const int count = line_count(random);
    for (int i = 0; i < count; ++i) {
      std::string line = RandomLine(random, RandomLength(random));
      if (soft(random) == 0) line += '=';
      const std::string after = RandomLine(random, after_length(random));
      const size_t size = line.size() + after.size();
      auto memory = std::make_unique<char[]>(size);
      std::copy(line.begin(), line.end(), memory.get());
      std::copy(after.begin(), after.end(), memory.get() + line.size());
      decoder.AddLine(std::string_view(memory.get(), line.size()), after.size());
      lines.push_back(line);
    }
    decoder.Finish();
    ASSERT_EQ(decoded.DataString(), ReferenceDecode(lines)) << "round " << round;
  }
}

TEST(QuotedPrintableDecodeEquivalence, LineDecoderKeepsLongParagraphsWhole) {
  // A paragraph far longer than the decoder's first room, of many soft-broken lines, and an
  // unused decoder, which writes nothing.
  std::mt19937 random(14);
  std::vector<std::string> lines;
  for (int i = 0; i < 2000; ++i) lines.push_back(RandomLine(random, RandomLength(random)) + "=");
  lines.push_back("end");
  TMemoryStream stream;
  TQuotedPrintableLineDecoder decoder(stream);
  for (const auto& line : lines) decoder.AddLine(line);
  decoder.Finish();
  EXPECT_EQ(stream.DataString(), ReferenceDecode(lines));

  TMemoryStream untouched;
  TQuotedPrintableLineDecoder unused(untouched);
  unused.Finish();
  EXPECT_EQ(untouched.Size(), 0);
}

TEST(QuotedPrintableDecodeEquivalence, HeaderTextMatchesTheReference) {
  std::mt19937 random(13);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = RandomLine(random, RandomLength(random) % 300);
    std::string expected = ReferenceDecodeLine(text);
    if (!text.empty() && text.back() == '=') expected.pop_back();
    expected = expected.substr(0, expected.find_first_of("\r\n"));
    expected = expected.substr(0, 255);
    std::string result = "old";
    QPDecodeText(text, result, 255);
    ASSERT_EQ(result, expected) << "text " << testing::PrintToString(text);
  }
}

}  // namespace

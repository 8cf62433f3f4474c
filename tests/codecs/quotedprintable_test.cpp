// Quoted-printable: paragraphs and line breaks of the stream (each CR LF, lone CR and lone LF is
// one break, and the data comes back byte for byte in CR LF form), line splitting at blanks, the
// =XX escapes both ways, blanks at line ends, paragraphs of any size, and random round trips.
#include "codecs/quotedprintable.h"

#include <gtest/gtest.h>

#include "codec_test_util.h"
#include "support/testsupport.h"

namespace {

using Lines = std::vector<std::string>;

// WriteString leaves the stream position at the end, and no rewind is needed because Encode starts
// at offset 0 by itself. The list is fresh, so the result holds the encoder's lines alone, without
// CR LF.
Lines EncodeBytes(const std::string& bytes) {
  TMemoryStream stream;
  stream.WriteString(bytes);
  TStringList lines;
  TQuotedPrintable(&stream, &lines).Encode();
  return lines.Lines();
}

// Decode writes at the stream's position, which is 0 in this new stream, so DataString gives back
// the decoded bytes alone.
std::string DecodeLines(const Lines& encoded) {
  TMemoryStream stream;
  TStringList lines;
  for (const auto& line : encoded) lines.Add(line);
  TQuotedPrintable(&stream, &lines).Decode();
  return stream.DataString();
}

using kvtest::Canonical;

// A trailing "=" in an expected line is a soft break. Bytes with an embedded NUL need the
// std::string constructor that takes a length, since a plain literal would stop at the NUL.
struct EncodeCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

// Text without a final break must end in "=", or decoding would add a CR LF that the stream never
// had. Ctrl-Z needs its own form, because the decoder adds no CR LF after a line whose last
// decoded byte is 26: "ab=1A=" and then "" decode to "ab", Ctrl-Z and CR LF, while "ab=1A" alone
// would lose the break.
TEST(QuotedPrintableEncode, ParagraphsEscapesAndLineBreaks) {
  const EncodeCase cases[] = {
      {"escapes", "a=b\r\ncaf\xe9\r\n", {"a=3Db", "caf=E9"}},
      {"empty stream", "", {}},
      {"one CR LF", "\r\n", {""}},
      {"CR LF CR LF gives an empty paragraph", "ab\r\n\r\ncd", {"ab", "", "cd="}},
      {"LF LF is two breaks", "ab\n\ncd\n", {"ab", "", "cd"}},
      {"LF CR is two breaks", "ab\n\rcd\r\n", {"ab", "", "cd"}},
      {"CR CR is two breaks", "ab\r\rcd\r", {"ab", "", "cd"}},
      {"lone CR", "a\rb\n", {"a", "b"}},
      {"no final break ends with a soft break", "abc", {"abc="}},
      {"a last LF is a break", "ab\n", {"ab"}},
      {"a last CR is a break", "ab\r", {"ab"}},
      {"only LF", "\n", {""}},
      {"two LF", "\n\n", {"", ""}},
      {"break pair at the end", "ab\n\r", {"ab", ""}},
      {"Ctrl-Z before a break", "ab\x1a\r\ncd\n", {"ab=1A=", "", "cd"}},
      {"Ctrl-Z at the open end", "ab\x1a", {"ab=1A="}},
      {"NUL is data", std::string("a\0b\r\n", 5), {"a=00b"}},
      {"NUL at the end", std::string("a\0", 2), {"a=00="}},
      {"controls and high bytes", "\x01\t\x1f\x7f\x80\xff\r\n", {"=01=09=1F\x7f=80=FF"}},
      {"tab at the end", "ab\t\r\n", {"ab=09"}},
      // RFC 2045 rule 3: the blank ending a line is escaped, those before it stay.
      {"blanks at the end", "ab  \r\n", {"ab =20"}},
      {"a lone blank", " ", {"=20="}},
      {"blanks inside", "a b c\r\n", {"a b c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeBytes(c.bytes), c.lines) << c.name;
}

// A line takes at most 65 stream bytes, and a paragraph of exactly 65 is already split, leaving an
// empty line to carry its break. The cut goes before the last blank at offset 65 or earlier, so
// that blank opens the next line. With "a" and 70 blanks the cut falls at 65, and of the 6 blanks
// left the last becomes =20. A blank at offset 0 is no place to cut, as nothing would stand before
// it.
TEST(QuotedPrintableEncode, SplitsLongParagraphs) {
  const std::string x65(65, 'x');
  const std::string a60(60, 'a');
  const EncodeCase cases[] = {
      {"130 characters without a break", std::string(130, 'x'), {x65 + "=", x65 + "="}},
      {"130 characters", std::string(130, 'x') + "\n", {x65 + "=", x65 + "=", ""}},
      {"exactly 65", x65 + "\r\n", {x65 + "=", ""}},
      {"64 stay one line", std::string(64, 'x') + "\r\n", {std::string(64, 'x')}},
      {"break before the last blank",
       a60 + " " + std::string(10, 'b') + "\r\n",
       {a60 + "=", " " + std::string(10, 'b')}},
      {"blank at start + 65", x65 + " bbbbb\r\n", {x65 + "=", " bbbbb"}},
      {"a run of blanks",
       "a" + std::string(70, ' ') + "\r\n",
       {"a" + std::string(64, ' ') + "=", std::string(5, ' ') + "=20"}},
      {"a blank at the start is not a break",
       " " + std::string(70, 'y') + "\n",
       {" " + std::string(64, 'y') + "=", std::string(6, 'y')}},
      {"escaped bytes count as one",
       std::string(66, '\xe9') + "\r",
       {[] {
          // 65 escapes of three characters and the soft break make 196 characters, the longest
          // line the random round trip allows.
          std::string s;
          for (int i = 0; i < 65; ++i) s += "=E9";
          return s + "=";
        }(),
        "=E9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeBytes(c.bytes), c.lines) << c.name;
}

TEST(QuotedPrintableEncode, HasNoParagraphLimit) {
  std::mt19937 random(3);
  std::string big;
  while (big.size() < 100000) big += "word" + std::to_string(random() % 1000) + " ";
  const Lines lines = EncodeBytes(big);
  // At most 65 bytes go on a line, so 100000 bytes need at least 1539 lines.
  EXPECT_GT(lines.size(), 1500u);
  for (const auto& line : lines) EXPECT_LE(line.size(), 66u);
  // The text has no line break, so the last line ends in "=" and decoding must return it without
  // an added CR LF.
  EXPECT_EQ(DecodeLines(lines), big);
}

TEST(QuotedPrintableEncode, ParagraphsAcrossReadBlocks) {
  // The stream is read in blocks of 64 KiB: breaks, pairs and the stream's end on and around
  // a block's edge.
  constexpr size_t kBlock = 65536;
  std::vector<std::string> texts;
  // The tail starts at offsets 65533 to 65537. At 65535 the CR of a pair is the last byte of one
  // block and its LF the first of the next, and the two must still count as one break. At 65536
  // with an empty tail the stream ends exactly on the edge.
  for (size_t before = kBlock - 3; before <= kBlock + 1; ++before) {
    for (const std::string tail : {"\r\nbb", "\n\rbb", "\rbb", "\r\n", "\n", "\r", "\n\n", ""}) {
      texts.push_back(std::string(before, 'a') + tail);
    }
  }
  // The "c" run covers offsets 65537 to 131072, so this paragraph crosses the second edge as well,
  // right after a pair split by the first.
  texts.push_back(std::string(kBlock - 1, 'a') + "\r\n" + std::string(kBlock, 'c') + "\r\nd");
  for (const auto& text : texts) {
    // A lone CR or LF comes back as CR LF, so the result is compared with the canonical form and
    // not with the text itself.
    ASSERT_EQ(DecodeLines(EncodeBytes(text)), Canonical(text)) << text.size();
  }
}

TEST(QuotedPrintableEncode, AppendsToLinesAndReadsFromTheStart) {
  TMemoryStream stream;
  stream.WriteString("new\r\n");  // position at the end: Encode starts at 0 all the same
  TStringList lines{"old"};
  TQuotedPrintable(&stream, &lines).Encode();
  EXPECT_EQ(lines.Lines(), (Lines{"old", "new"}));
}

struct DecodeCase {
  const char* name;
  Lines lines;
  std::string bytes;
};

// Whether a line is soft-broken is decided on its raw last character: "ab=3D" decodes to a final
// "=" and still gets its CR LF. A failed escape gives up just its "=", and reading resumes at the
// next character, so "==41" yields "=" and then "A". Decoded bytes are not scanned again.
TEST(QuotedPrintableDecode, SoftBreaksEscapesAndLineEnds) {
  const DecodeCase cases[] = {
      {"soft break", {"ab=", "cd"}, "abcd\r\n"},
      {"escaped = is data", {"ab=3D"}, "ab=\r\n"},
      {"one hex digit", {"x=4"}, "x\x04\r\n"},
      {"Ctrl-Z ends without CR LF",
       {"abc\x1a", "d"},
       "abc\x1a"
       "d\r\n"},
      {"escaped Ctrl-Z too", {"a=1A"}, "a\x1a"},
      {"not hex", {"=ZZ"}, "=ZZ\r\n"},
      {"half hex", {"=4G"}, "=4G\r\n"},
      {"lower case hex", {"caf=e9"}, "caf\xe9\r\n"},
      {"empty line", {""}, "\r\n"},
      {"soft break on the last line", {"ab="}, "ab"},
      {"== is = and a soft break", {"=="}, "="},
      {"escape after a failed one", {"==41"}, "=A\r\n"},
      {"an escape's byte is not read again", {"=3D41"}, "=41\r\n"},
      {"one digit before the end", {"=3"}, "\x03\r\n"},
      {"blank carried over a soft break", {"a=", " b"}, "a b\r\n"},
      {"two paragraphs", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
      {"NUL and CR LF escapes", {"=00=0D=0A"}, std::string("\0\r\n\r\n", 5)},
      {"no lines", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeLines(c.lines), c.bytes) << c.name;
}

// Decoding starts at the stream's current position and keeps what is before it, unlike Encode,
// which ignores the position.
TEST(QuotedPrintableDecode, WritesAtTheStreamPositionAndTakesLongLinesWhole) {
  TMemoryStream stream;
  stream.WriteString("head:");
  const std::string long_line(1000, 'q');
  TStringList lines{long_line + "=", "=41"};
  TQuotedPrintable(&stream, &lines).Decode();
  EXPECT_EQ(stream.DataString(), "head:" + long_line + "A\r\n");
}

TEST(QuotedPrintableDecode, HasNoParagraphLimit) {
  // 2000 soft-broken lines: one paragraph of 130000 bytes.
  Lines lines(2000, std::string(65, 'z') + "=");
  // This is the one line without a soft break, so a single CR LF is expected at the very end.
  lines.push_back("end");
  EXPECT_EQ(DecodeLines(lines), std::string(130000, 'z') + "end\r\n");
}

// DecodeLine handles one line and leaves a final "=" in place; joining lines is left to Decode. In
// "=a=Bc" the first "=" fails because "=" is no hex digit, "a" stays, and "=Bc" becomes the byte
// BC.
TEST(QuotedPrintableDecodeLine, ReplacesWellFormedEscapesInPlace) {
  const std::pair<std::string, std::string> cases[] = {
      {"a=3Db", "a=b"},    {"x=4", "x\x04"},   {"=ZZ", "=ZZ"},
      {"ab=", "ab="},      {"=", "="},         {"", ""},
      {"=4", "\x04"},      {"=41=4", "A\x04"}, {"=aa=Bc", "\xaa\xbc"},
      {"=a=Bc", "=a\xbc"}, {"==3D=", "==="},
  };
  for (const auto& [line, decoded] : cases) {
    std::string text = line;
    TQuotedPrintable::DecodeLine(text);
    EXPECT_EQ(text, decoded) << line;
  }
}

// EscapeText appends to the line it is given, so "x:" stays in front. The flag decides about a
// blank at the end of the text: with false it stays as it is, with true the last one becomes =20.
// Byte 7F is not escaped.
TEST(QuotedPrintableEscapeText, EscapesControlsEqualsAndHighBytes) {
  std::string line = "x:";
  TQuotedPrintable::EscapeText(std::string("a\tb=c\xe9 \x7f\0 ", 10), false, line);
  EXPECT_EQ(line, std::string("x:a=09b=3Dc=E9 \x7f=00 "));
  line.clear();
  TQuotedPrintable::EscapeText("end  ", true, line);
  EXPECT_EQ(line, "end =20");
}

// A list that is not a TStringList: the codec goes through the abstract interface.
class PlainStrings : public TStrings {
 public:
  int Count() const override { return static_cast<int>(lines.size()); }
  std::string Get(int index) const override { return lines.at(static_cast<size_t>(index)); }
  void Put(int index, const std::string& text) override {
    lines.at(static_cast<size_t>(index)) = text;
  }
  // The index is not checked here or in Delete, unlike in Get and Put, where at() throws. Insert
  // needs 0 to Count(), Delete 0 to Count() - 1.
  void Insert(int index, const std::string& text) override {
    lines.insert(lines.begin() + index, text);
  }
  void Delete(int index) override { lines.erase(lines.begin() + index); }
  void Clear() override { lines.clear(); }
  Lines lines;
};

TEST(QuotedPrintable, WorksOverAnyStringList) {
  TMemoryStream stream;
  stream.WriteString("caf\xe9\r\n" + std::string(70, 'k'));
  PlainStrings lines;
  TQuotedPrintable(&stream, &lines).Encode();
  // The 70 letters are cut at 65, and the 5 left end in a soft break because the stream has no
  // final break. The same list is then decoded, so Get is exercised as well.
  EXPECT_EQ(lines.lines, (Lines{"caf=E9", std::string(65, 'k') + "=", "kkkkk="}));
  TMemoryStream decoded;
  TQuotedPrintable(&decoded, &lines).Decode();
  EXPECT_EQ(decoded.DataString(), "caf\xe9\r\n" + std::string(70, 'k'));
}

TEST(QuotedPrintable, RoundTripsRandomText) {
  std::mt19937 random(17);
  for (int round = 0; round < 300; ++round) {
    const std::string text = codectest::RandomText(random, random() % 700);
    const Lines lines = EncodeBytes(text);
    for (const auto& line : lines) {
      ASSERT_LE(line.size(), 196u);
      // A blank may stand before a soft break's "=", but must not be the last character of a line.
      ASSERT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
      // The unsigned type makes a high byte compare as 128 or more instead of as a negative
      // number. The limit lets 127 through, which the encoder leaves unescaped.
      for (unsigned char c : line) ASSERT_TRUE(c >= 32 && c < 128) << line;
    }
    ASSERT_EQ(DecodeLines(lines), Canonical(text)) << codectest::Hex(text);
  }
}

TEST(QuotedPrintable, RoundTripsTextOfCrLfLines) {
  std::mt19937 random(19);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    // The count starts at 0 to 5 and the loop includes 0, which gives 1 to 6 lines.
    for (int line = random() % 6; line >= 0; --line) {
      std::string content = codectest::RandomText(random, random() % 200, false);
      // Breaks inside the content become blanks, so the text has no break but the CR LF pairs
      // added below and must come back unchanged, without Canonical.
      for (char& c : content)
        if (c == '\r' || c == '\n') c = ' ';
      text += content + "\r\n";
    }
    ASSERT_EQ(DecodeLines(EncodeBytes(text)), text) << codectest::Hex(text);
  }
}

}  // namespace

// UU encoding: character values, data lines both ways with the worked examples, short and
// over-promising lines, begin lines and their file names, a whole block, random round trips.
#include "codecs/uucode.h"

#include <gtest/gtest.h>

#include <functional>

#include "codec_test_util.h"
#include "common/exceptions.h"

namespace {

// Checks the UU codec one line at a time and then as whole blocks. EncodeLine and DecodeLine wrap
// the codec calls so that tables of bytes and text can be compared directly, and both pass a limit
// high enough that no data line here is cut. The tables pin down single characters, data lines,
// begin lines and file names. Block then joins encoded lines into a full message part, which the
// last two tests take apart again line by line.
std::string EncodeLine(const std::string& bytes) {
  std::string line;
  UUEncodeLine(bytes, line, kShortTextMax);
  return line;
}

std::string DecodeLine(const std::string& line) {
  std::string bytes;
  UUDecodeLine(line, bytes, kShortTextMax);
  return bytes;
}

// Passes only when the call raises EMessageParserError with exactly this text. ADD_FAILURE records
// the miss without throwing, so it cannot land in the catch below; an exception of another type
// leaves the helper and fails the running test.
void ExpectInvalidCharacter(const std::function<void()>& call, const std::string& what) {
  try {
    call();
    ADD_FAILURE() << "no error for " << what;
  } catch (const EMessageParserError& e) {
    EXPECT_STREQ(e.what(), "Invalid Character") << what;
  }
}

TEST(UUValue, GivesTheTableValues) {
  EXPECT_EQ(UUValue('`'), 0);
  EXPECT_EQ(UUValue(' '), 0);  // older encoders write 0 as a blank
  EXPECT_EQ(UUValue('_'), 63);
  EXPECT_EQ(UUValue('!'), 1);
  EXPECT_EQ(UUValue('M'), 45);
  // The codes 33 to 95 stand for themselves less 32, so '!' is 1 and '_' is 63. The backquote,
  // code 96, lies outside this run and is a second way to write 0.
  for (int c = 33; c <= 95; ++c) EXPECT_EQ(UUValue(static_cast<char>(c)), c - 32);
  // The explicit length 11 keeps the NUL in the middle; without it the string would end there and
  // "\x80" would go untested. The cast to unsigned char makes that last one show as 128 in a
  // failure, also where char is signed.
  for (char c : std::string("abz{~\x7f\t\r\n\0\x80", 11)) {
    ExpectInvalidCharacter([c] { UUValue(c); }, std::to_string(static_cast<unsigned char>(c)));
  }
}

// Serves both directions. Several decoding rows hold lines that the encoder would not write, so
// the tables cannot simply be swapped.
struct LineCase {
  std::string bytes;
  std::string line;
};

TEST(UUEncodeLine, WritesCountAndGroupsWithoutFill) {
  // "Cat" is 43 61 74 in hex; its 24 bits split into 16, 54, 5 and 52, and adding 32 gives "0V%T"
  // after the count '#' (3 + 32). A short last group writes only the characters that hold data
  // bits: two for one byte, three for two.
  const LineCase cases[] = {
      {"Cat", "#0V%T"},
      {"A", "!00"},
      {"AB", "\"04("},
      {"", "`"},
      {std::string(3, '\0'), "#````"},
      {"\xff\xff\xff", "#____"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeLine(c.bytes), c.line) << c.line;
  // 45 bytes are 15 groups of four characters, 60 in all, plus the count character 'M' (45 + 32).
  const std::string line = EncodeLine(std::string(45, 'x'));
  EXPECT_EQ(line.size(), 61u);
  EXPECT_EQ(line[0], 'M');
}

TEST(UUEncodeLine, RefusesMoreBytesThanACountCanSay) {
  // 63 is the largest count: 63 + 32 is '_'. A count of 64 would give code 96, the backquote,
  // which reads back as 0, so the encoder has to raise.
  EXPECT_EQ(DecodeLine(EncodeLine(std::string(63, 'y'))), std::string(63, 'y'));
  std::string line;
  EXPECT_THROW(UUEncodeLine(std::string(64, 'y'), line, kShortTextMax), Exception);
}

TEST(UUDecodeLine, DecodesWorkedExamplesAndOtherEncodersLines) {
  // The result is the smaller of what the count promises and what whole bytes the characters hold.
  // "#0V%" promises three bytes, but three characters carry 18 bits, which is two bytes; "#0V"
  // carries 12 bits, which is one.
  const LineCase cases[] = {
      {"Cat", "#0V%T"},
      {"A", "!00"},
      {"A", "!00``"},  // a full last group, as other encoders write it
      {"AB", "\"04( "},
      {"", "`"},
      {"", ""},  // an empty line carries nothing
      {"", "`!!!!"},
      {std::string(1, '\0'), "!  "},  // blanks count as 0, as older encoders mean them
      {"\xff", "!__"},
      {std::string(1, '\0'), "!``"},
      {"Ca", "#0V%"},  // promises three bytes, its groups carry two
      {"C", "#0V"},
      {"", "M"},
      {"Cat", "#0V%T0V%T"},  // the count cuts what the groups carry
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeLine(c.line), c.bytes) << c.line;
}

TEST(UUDecodeLine, RaisesForCharactersWithoutValue) {
  // The count character is checked like the others. The trailing CR raises although the count is
  // already met by then, so line ends must be taken off before decoding; surplus characters pass
  // only if they have a value.
  for (std::string line : {"#0v%T", "a0V%T", "#0V%T\r", "#0V\t%T"}) {
    ExpectInvalidCharacter([&] { DecodeLine(line); }, line);
  }
}

TEST(UUDecodeLine, CutsAtTheGreatestLength) {
  std::string bytes;
  // The limit is below the count of 3 and cuts the result without an error.
  UUDecodeLine("#0V%T", bytes, 2);
  EXPECT_EQ(bytes, "Ca");
}

TEST(UUCode, ResultMayBeTheInput) {
  // Input and output are the same object here, so neither function may clear or fill its result
  // while it still needs the input.
  std::string text = "Cat";
  UUEncodeLine(text, text, kShortTextMax);
  EXPECT_EQ(text, "#0V%T");
  UUDecodeLine(text, text, kShortTextMax);
  EXPECT_EQ(text, "Cat");
}

TEST(IsUUBeginLine, KnowsBeginLines) {
  // The keyword is matched without regard to case, a tab separates as well as a blank, and the
  // file name may be absent. A mode of one digit, or "64x", makes the line ordinary text.
  const std::pair<std::string, bool> cases[] = {
      {"begin 644 report.txt", true}, {"BEGIN 600 \"my file.txt\"", true},
      {"Begin 755 a", true},          {"begin 644", true},
      {"begin\t644 a", true},         {"begin 0x1 a", true},
      {"beginning of text", false},   {"begin 6", false},
      {"begin 6 4 x", false},         {"begin 64x a", false},
      {"xbegin 644 a", false},        {"", false},
      {"begin    ", false},
  };
  for (const auto& [line, is_begin] : cases) EXPECT_EQ(IsUUBeginLine(line), is_begin) << line;
}

TEST(UUFileName, TakesTheNameAfterTheMode) {
  // A quoted name may hold blanks and loses its quotes, but without the closing quote there is no
  // name at all. An unquoted name ends at the first blank, so "a b" gives "a".
  const std::pair<std::string, std::string> cases[] = {
      {"begin 644 report.txt", "report.txt"},
      {"BEGIN 600 \"my file.txt\"", "my file.txt"},
      {"begin 600 \"unterminated", ""},
      {"begin 644 a b", "a"},
      {"begin 644", ""},
      {"begin 644 ", ""},
  };
  for (const auto& [line, name] : cases) EXPECT_EQ(UUFileName(line), name) << line;
}

// A block as the message encoder writes it: begin line, 45-byte lines, the last one carrying
// the rest (0 to 44 bytes), a "`" line and "end".
std::vector<std::string> Block(const std::string& data) {
  std::vector<std::string> lines{"begin 600 data.bin"};
  size_t at = 0;
  for (;;) {
    // When the data length is a multiple of 45, the last pass starts exactly at the end. There
    // substr gives an empty string instead of throwing, and that short chunk ends the loop.
    const std::string chunk = data.substr(at, 45);
    lines.push_back(EncodeLine(chunk));
    at += chunk.size();
    if (chunk.size() < 45) break;
  }
  lines.push_back("`");
  lines.push_back("end");
  return lines;
}

TEST(UUCode, NinetyBytesGiveTwoFullLinesAndTwoEmptyOnes) {
  std::mt19937 random(29);
  const std::string data = codectest::RandomBytes(random, 90);
  const auto lines = Block(data);
  // Begin line, two full lines, the empty data line, the closing "`" and "end" make six. ASSERT
  // stops the test here, because the lines below index into the vector.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1][0], 'M');
  EXPECT_EQ(lines[2][0], 'M');
  EXPECT_EQ(lines[3], "`");
  EXPECT_EQ(lines[4], "`");
  EXPECT_EQ(lines[5], "end");
  EXPECT_TRUE(IsUUBeginLine(lines[0]));
  EXPECT_EQ(UUFileName(lines[0]), "data.bin");
  EXPECT_EQ(DecodeLine(lines[1]) + DecodeLine(lines[2]), data);
}

TEST(UUCode, RoundTripsRandomBytesOfEveryLength) {
  std::mt19937 random(31);
  // Lengths up to 300 cover each possible rest from 0 to 44 bytes, after as many as six full
  // lines. The fixed seed makes a failing length repeatable.
  for (size_t length = 0; length <= 300; ++length) {
    const std::string data = codectest::RandomBytes(random, length);
    std::string restored;
    const auto lines = Block(data);
    // Starts behind the begin line and stops at the first "`". For multiples of 45 that is the
    // empty data line, which would add nothing anyway.
    for (size_t i = 1; lines[i] != "`"; ++i) {
      ASSERT_LE(lines[i].size(), 61u);
      restored += DecodeLine(lines[i]);
    }
    ASSERT_EQ(restored, data) << length;
  }
}

}  // namespace

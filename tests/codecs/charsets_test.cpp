// UTF-8 checks, cuts at character boundaries, and conversion of other charsets to UTF-8.
#include "codecs/charsets.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

const std::string kFFFD(kReplacementCharacter);

struct ValidityCase {
  const char* what;
  std::string text;
  size_t first_invalid;
};

TEST(Utf8Validity, FindsTheFirstByteThatIsNotUtf8) {
  const size_t none = std::string::npos;
  const ValidityCase cases[] = {
      {"empty", "", none},
      {"ASCII", "plain text", none},
      {"two-byte",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       none},
      {"three-byte", "\xE6\x97\xA5\xE6\x9C\xAC", none},
      {"four-byte emoji", "ok \xF0\x9F\x98\x80", none},
      {"lone continuation",
       "a\x80"
       "b",
       1},
      {"overlong slash", "\xC0\xAF", 0},
      {"overlong three-byte", "x\xE0\x80\xAF", 1},
      {"surrogate", "\xED\xA0\x80", 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"truncated at the end", "abc\xE6\x97", 3},
      {"Latin-1 byte", "caf\xE9", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindInvalidUtf8(c.text), c.first_invalid) << c.what;
    EXPECT_EQ(IsValidUtf8(c.text), c.first_invalid == none) << c.what;
  }
  EXPECT_TRUE(IsAsciiText("plain\x7F"));
  EXPECT_FALSE(IsAsciiText("caf\xC3\xA9"));
}

// The length of the well-formed sequence that starts text, or 0, read straight from the table of
// RFC 3629 section 4: the lead byte names the length and the range of the second byte; the
// later bytes are 80..BF.
size_t ReferenceSequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(0);
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;  // no surrogates
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  if (length == 0 || text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

// The first invalid byte as a character-by-character reading of that table finds it.
size_t ReferenceFindInvalid(std::string_view text) {
  size_t position = 0;
  while (position < text.size()) {
    const size_t length = ReferenceSequenceLength(text.substr(position));
    if (length == 0) return position;
    position += length;
  }
  return std::string_view::npos;
}

TEST(Utf8Validity, AgreesWithTheCharacterByCharacterReadingOnRandomText) {
  // Pieces of every shape, well formed and not, joined at random, with ASCII runs of every
  // length so that both the eight-byte skip and the state machine meet every boundary.
  const std::vector<std::string> pieces = {"a",
                                           "plain ascii text",
                                           std::string(17, 'x'),
                                           "\xC3\xA9",
                                           "\xD0\x9F",
                                           "\xE6\x97\xA5",
                                           "\xE0\xA0\x80",
                                           "\xED\x9F\xBF",
                                           "\xEF\xBF\xBD",
                                           "\xF0\x9F\x98\x80",
                                           "\xF4\x8F\xBF\xBF",
                                           "\x80",
                                           "\xBF",
                                           "\xC0\xAF",
                                           "\xC1",
                                           "\xE0\x80\x80",
                                           "\xED\xA0\x80",
                                           "\xF0\x80\x80\x80",
                                           "\xF4\x90\x80\x80",
                                           "\xF5",
                                           "\xFF",
                                           "\xE6\x97",
                                           "\xF0\x9F\x98",
                                           "\xC3"};
  std::mt19937 random(20261225);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      // Mostly well-formed pieces, so that the invalid one comes late in long texts.
      const size_t index = random() % 8 == 0 ? random() % pieces.size() : random() % 11;
      text += pieces[index];
    }
    ASSERT_EQ(FindInvalidUtf8(text), ReferenceFindInvalid(text)) << testing::PrintToString(text);
    for (size_t at = 0; at < text.size(); ++at) {
      const std::string_view rest = std::string_view(text).substr(at);
      ASSERT_EQ(Utf8SequenceLength(rest), ReferenceSequenceLength(rest))
          << testing::PrintToString(text) << " at " << at;
    }
  }
}

TEST(Utf8Prefix, NeverEndsInsideACharacter) {
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";  // two characters of three bytes
  EXPECT_EQ(Utf8PrefixLength(japanese, 6), 6u);
  EXPECT_EQ(Utf8PrefixLength(japanese, 5), 3u);
  EXPECT_EQ(Utf8PrefixLength(japanese, 3), 3u);
  EXPECT_EQ(Utf8PrefixLength(japanese, 2), 0u);
  EXPECT_EQ(Utf8PrefixLength("abc", 255), 3u);
  // Bytes that are not UTF-8 are characters of one byte: Latin-1 text is cut at the limit.
  EXPECT_EQ(Utf8PrefixLength("\xE9\xE9\xE9\xE9", 3), 3u);
  // A 255-byte cut of 254 ASCII bytes and a two-byte character keeps only the ASCII.
  const std::string long_name = std::string(254, 'a') + "\xC3\xBC";
  EXPECT_EQ(Utf8PrefixLength(long_name, 255), 254u);
}

struct ConversionCase {
  const char* charset;
  std::string bytes;
  std::string utf8;
};

TEST(ConvertToUtf8, ConvertsTheCharsetsMailIsWrittenIn) {
  const ConversionCase cases[] = {
      {"iso-8859-1",
       "Gr\xFC\xDF"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"ISO-8859-2",
       "\xB3\xF3"
       "d\xBC",
       "\xC5\x82\xC3\xB3"
       "d\xC5\xBA"},
      {"windows-1252", "\x80 \x93x\x94", "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"shift_jis", "\x93\xFA\x96{\x8C\xEA", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"gb2312", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"iso-2022-jp", "\x1B$BF|K\\8l$N%F%9%H\x1B(B",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"},
      {"utf-8*en", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"us-ascii", "caf\xE9", "caf" + kFFFD},
      {"x-no-such-charset", "caf\xE9!", "caf" + kFFFD + "!"},
      {"utf-8", "ab\xE6\x97", "ab" + kFFFD + kFFFD},
      {"utf-8", "\xC0\xAF", kFFFD + kFFFD},
      {"windows-1252",
       "a\x81"
       "b",
       "a" + kFFFD + "b"},
      {"shift_jis", "\x93", kFFFD},
      {"", "\xE9", kFFFD},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertToUtf8(c.bytes, c.charset), c.utf8) << c.charset;
}

TEST(ConvertToUtf8, ANameThatIsNotACharsetNameIsUnknown) {
  // iconv would take "//IGNORE" as an instruction to drop what does not convert.
  EXPECT_EQ(ConvertToUtf8("a\x81"
                          "b",
                          "windows-1252//IGNORE"),
            "a" + kFFFD + "b");
  EXPECT_EQ(ConvertToUtf8("caf\xE9", std::string(10000, 'x')), "caf" + kFFFD);
  EXPECT_EQ(ConvertToUtf8("caf\xE9", "iso 8859-1"), "caf" + kFFFD);
}

TEST(ConvertToUtf8, AConversionThatFailsHalfWayKeepsTheRest) {
  // An ISO-2022-JP text with a byte that is not JIS in the middle of its two-byte run.
  const std::string text = "\x1B$BF|\xFFK\\\x1B(B tail";
  const std::string result = ConvertToUtf8(text, "iso-2022-jp");
  EXPECT_EQ(result.substr(0, 3), "\xE6\x97\xA5");
  EXPECT_NE(result.find(kFFFD), std::string::npos);
  EXPECT_EQ(result.substr(result.size() - 5), " tail");
  EXPECT_TRUE(IsValidUtf8(result));
}

TEST(RepairUtf8, ReplacesEachBadByteAndKeepsTheRest) {
  EXPECT_EQ(RepairUtf8("ok"), "ok");
  EXPECT_EQ(RepairUtf8("a\xFF"
                       "b\xC3\xA9"),
            "a" + kFFFD + "b\xC3\xA9");
  const std::string big(1 << 20, '\xE9');
  EXPECT_EQ(RepairUtf8(big).size(), big.size() * 3);
}

}  // namespace

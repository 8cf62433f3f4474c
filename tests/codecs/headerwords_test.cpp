// Encoded header words: the ISO-2022-JP encoder, the decoder of B and Q words with the RFC 2047
// examples, adjacent words, unterminated and unknown words, and quoted-printable of one text.
#include "codecs/headerwords.h"

#include <gtest/gtest.h>

#include "codec_test_util.h"
#include "codecs/base64.h"
#include "codecs/quotedprintable.h"
#include "common/exceptions.h"

namespace {

TEST(EncodeHeaderWord, EncodesATextThatBeginsWithEscape) {
  const std::string jis = "\x1b$B$3$s$K$A$O\x1b(B";
  std::string base64;
  Base64Encode(jis, base64, kShortTextMax);
  EXPECT_EQ(EncodeHeaderWord(jis), "=?ISO-2022-JP?B?" + base64 + "?=");
  EXPECT_EQ(EncodeHeaderWord(jis), "=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=");
}

TEST(EncodeHeaderWord, LeavesOtherTextsUnchanged) {
  for (std::string text : {"", "Hello", "Re: \x1b$B$3\x1b(B", " \x1b$B"}) {
    std::string result = "old";
    EncodeHeaderWord(text, result);
    EXPECT_EQ(result, text);
  }
}

TEST(EncodeHeaderWord, ALongTextGivesOneWholeWord) {
  const std::string jis = "\x1b$B" + std::string(200, 'F') + "\x1b(B";
  const std::string word = EncodeHeaderWord(jis);
  EXPECT_GT(word.size(), 255u);
  ASSERT_TRUE(word.starts_with("=?ISO-2022-JP?B?") && word.ends_with("?="));
  std::string bytes;
  Base64Decode(word.substr(16, word.size() - 18), bytes, 1000);
  EXPECT_EQ(bytes, jis);
}

struct WordCase {
  std::string value;
  std::string decoded;
};

TEST(DecodeHeaderWords, DecodesBAndQWords) {
  const WordCase cases[] = {
      {"Re: =?ISO-8859-1?Q?caf=E9?=", "Re: caf\xe9"},
      {"=?US-ASCII?B?QUJD?=", "ABC"},
      {"=?us-ascii?b?QUI=?= end", "AB end"},
      {"=?ISO-8859-1?Q?a_b?=", "a b"},
      {"=?ISO-8859-1?Q?a=5Fb?=", "a_b"},
      {"a_b =?ISO-8859-1?Q?c?=", "a_b c"},
      {"=?ISO-8859-1?Q?=E9?=", "\xe9"},
      {"=?iso-8859-1?q?=E9t=E9?=", "\xe9t\xe9"},
      {"=?ISO-8859-1?Q?=ZZ?=", "=ZZ"},
      {"plain text", "plain text"},
      {"", ""},
      // The charset is read past and not kept; no conversion takes place.
      {"=?UTF-8?B?w6k=?=", "\xc3\xa9"},
      // A decoded CR or LF ends the word's text.
      {"a=?x?Q?b=0Dc?=d", "abd"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeHeaderWords(c.value), c.decoded) << c.value;
}

TEST(DecodeHeaderWords, JoinsAdjacentWordsAsRfc2047SectionEightShows) {
  const WordCase cases[] = {
      {"(=?ISO-8859-1?Q?a?=)", "(a)"},
      {"(=?ISO-8859-1?Q?a?= b)", "(a b)"},
      {"(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(ab)"},
      {"(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)", "(ab)"},
      {"(=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=)", "(ab)"},
      {"(=?ISO-8859-1?Q?a_b?=)", "(a b)"},
      {"(=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)", "(a b)"},
      {"=?x?Q?a?= =?x?Q?b?= =?x?B?QUJD?=", "abABC"},
      {"x  =?x?Q?a?= y  ", "x  a y"},
      {"=?x?Q?a?=  ", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeHeaderWords(c.value), c.decoded) << c.value;
}

TEST(DecodeHeaderWords, UnterminatedUnknownAndDegenerateWords) {
  const WordCase cases[] = {
      {"Hello =?ISO-8859-1?Q?abc", "Hello "},
      {"a =?x?Q?bb?= c =?x?Q?d", "a bb c "},
      {"=?", ""},
      {"=?x?Q?=?=", ""},
      // A letter other than B or Q: the word is replaced by its text as it stands.
      {"=?x?X?abc?= d", "abc d"},
      {"=?nothing?= d", " d"},
      {"x=?=y", "xy"},
      // Decoded bytes that form a word are decoded again; every pass shortens the value.
      {"=?x?B?PT94P1E/ej89?=", "z"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeHeaderWords(c.value), c.decoded) << c.value;
}

TEST(DecodeHeaderWords, RaisesForAForeignCharacterInABWord) {
  std::string result = "untouched";
  try {
    DecodeHeaderWords("Subject =?x?B?QQ Q?=", result);
    ADD_FAILURE() << "no error";
  } catch (const EMessageParserError& e) {
    EXPECT_STREQ(e.what(), "Invalid Character");
  }
  EXPECT_EQ(result, "untouched");
}

TEST(DecodeHeaderWords, TakesTheValueAsAShortText) {
  EXPECT_EQ(DecodeHeaderWords(std::string(300, 'v')), std::string(255, 'v'));
  // The word's end lies beyond the 255th character: the word is unterminated.
  const std::string value = std::string(250, 'v') + " =?x?Q?" + std::string(40, 'w') + "?=";
  EXPECT_EQ(DecodeHeaderWords(value), std::string(250, 'v') + " ");
}

TEST(DecodeHeaderWords, AOneLetterTextEndsItsWord) {
  // RFC 2047 section 8: the text "b" must not be taken for the encoding letter.
  const WordCase cases[] = {
      {"=?ISO-8859-1?Q?b?=", "b"},
      {"=?x?q?Q?= =?x?Q?q?=", "Qq"},
      {"(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(ab)"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeHeaderWords(c.value), c.decoded) << c.value;
}

TEST(QPDecodeText, DecodesOneTextToItsFirstLine) {
  const WordCase cases[] = {
      {"a=3Db", "a=b"}, {"ab=", "ab"},      {"ab=0D=0Acd", "ab"},
      {"x=0Ay", "x"},   {"=ZZ", "=ZZ"},     {"", ""},
      {"=", ""},        {"a\x1a", "a\x1a"}, {"=00b", std::string("\0b", 2)},
  };
  for (const auto& c : cases) {
    std::string result;
    QPDecodeText(c.value, result, kShortTextMax);
    EXPECT_EQ(result, c.decoded) << c.value;
  }
  std::string cut;
  QPDecodeText("abcdef", cut, 3);
  EXPECT_EQ(cut, "abc");
}

// The first line of what TQuotedPrintable writes for the text as its only line.
std::string FirstLineThroughTheCodec(const std::string& text) {
  TMemoryStream stream;
  TStringList lines{text};
  TQuotedPrintable(&stream, &lines).Decode();
  const std::string bytes = stream.DataString();
  return bytes.substr(0, bytes.find_first_of("\r\n"));
}

TEST(QPDecodeText, AgreesWithTheStreamCodecOnRandomText) {
  std::mt19937 random(23);
  const std::string alphabet = "=0123456789ABCDEFabcdefXZ_ \r\n\x1a\xe9";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (size_t n = random() % 40; n > 0; --n) text.push_back(alphabet[random() % alphabet.size()]);
    std::string result;
    QPDecodeText(text, result, kShortTextMax);
    ASSERT_EQ(result, FirstLineThroughTheCodec(text)) << codectest::Hex(text);
  }
}

}  // namespace

// Encoded header words: the ISO-2022-JP encoder, the encoder of 8-bit header text into folded
// lines of B or Q words, the decoder of B and Q words with the RFC 2047 examples, adjacent
// words, unterminated and unknown words, and quoted-printable of one text.
#include "codecs/headerwords.h"

#include <gtest/gtest.h>

#include <regex>

#include "codec_test_util.h"
#include "codecs/charsets.h"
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
      // Decoded text is text: bytes that look like a word are not decoded again.
      {"=?x?B?PT94P1E/ej89?=", "=?x?Q?z?="},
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

TEST(DecodeHeaderWords, DecodesTheWholeValueAndCutsTheResult) {
  EXPECT_EQ(DecodeHeaderWords(std::string(300, 'v')), std::string(255, 'v'));
  // A word that ends beyond the 255th character is decoded whole; the result is cut.
  const std::string value = std::string(250, 'v') + " =?x?Q?" + std::string(40, 'w') + "?=";
  EXPECT_EQ(DecodeHeaderWords(value), std::string(250, 'v') + " wwww");
  // A long subject of many words (encoded at 3 characters a byte) keeps its first 255 bytes.
  std::string words;
  std::string text;
  for (int i = 0; i < 40; ++i) {
    words += (i ? " " : "") + std::string("=?iso-8859-1?Q?caf=E9=E9=E9_?=");
    text += "caf\xE9\xE9\xE9 ";
  }
  EXPECT_EQ(DecodeHeaderWords(words), text.substr(0, 255));
  // A B word longer than 255 characters, as the ISO-2022-JP encoder writes for long text.
  const std::string jis = "\x1B$B" + std::string(200, '!') + "\x1B(B";
  EXPECT_EQ(DecodeHeaderWords(EncodeHeaderWord(jis)), jis.substr(0, 255));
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

// ---- TEncodedHeader ----

using Lines = std::vector<std::string>;

Lines EncodedText(const std::string& start, const std::string& text, const std::string& charset) {
  TEncodedHeader header(start);
  header.AddText(text, charset);
  return header.Lines();
}

// A reader of what TEncodedHeader writes, after RFC 2047 section 6: the lines unfolded, every
// whole encoded word decoded, and the white space between two adjacent encoded words dropped.
// The bytes of each word's text are checked as whole UTF-8 characters when its charset is utf-8.
std::string ReadBack(const Lines& lines, size_t start_length) {
  std::string unfolded;
  for (const std::string& line : lines) unfolded += line;
  unfolded.erase(0, start_length);
  static const std::regex kWord(R"(=\?([^?]+)\?([BQ])\?([^?]*)\?=)");
  std::string text;
  bool after_word = false;
  size_t i = 0;
  while (i < unfolded.size()) {
    size_t blanks_start = i;
    while (i < unfolded.size() && (unfolded[i] == ' ' || unfolded[i] == '\t')) ++i;
    std::string blanks = unfolded.substr(blanks_start, i - blanks_start);
    size_t word_start = i;
    while (i < unfolded.size() && unfolded[i] != ' ' && unfolded[i] != '\t') ++i;
    std::string word = unfolded.substr(word_start, i - word_start);
    std::smatch match;
    if (std::regex_match(word, match, kWord)) {
      std::string bytes;
      if (match[2] == "B") {
        Base64Decode(match[3].str(), bytes, 1000);
      } else {
        std::string q = match[3];
        for (char& c : q)
          if (c == '_') c = ' ';
        TQuotedPrintable::DecodeLine(q);
        bytes = q;
      }
      if (match[1] == "utf-8") {
        EXPECT_TRUE(IsValidUtf8(bytes)) << word;
      }
      if (!after_word) text += blanks;
      text += bytes;
      after_word = true;
    } else {
      text += blanks + word;
      after_word = false;
    }
  }
  return text;
}

TEST(EncodedHeader, PlainWordsStandAndEightBitRunsBecomeWords) {
  EXPECT_EQ(EncodedText("Subject: ", "Re: caf\xe9 au lait", "iso-8859-1"),
            Lines{"Subject: Re: =?iso-8859-1?Q?caf=E9?= au lait"});
  // Neighbouring 8-bit words are one word, their blank inside it.
  EXPECT_EQ(EncodedText("Subject: ", "caf\xe9 cr\xe8me  x", "iso-8859-1"),
            Lines{"Subject: =?iso-8859-1?Q?caf=E9_cr=E8me?=  x"});
  EXPECT_EQ(EncodedText("X: ", "a\xe9=?_\"", "iso-8859-1"), Lines{"X: =?iso-8859-1?B?Yek9P18i?="});
  EXPECT_EQ(EncodedText("X: ", "plain text only", "utf-8"), Lines{"X: plain text only"});
}

TEST(EncodedHeader, BOrQWhicheverIsShorter) {
  EXPECT_EQ(EncodedText("S: ", "\xe9\xe9\xe9\xe9\xe9\xe9", "iso-8859-1"),
            Lines{"S: =?iso-8859-1?B?6enp6enp?="});
  EXPECT_EQ(EncodedText("S: ", "\xe9t\xe9", "iso-8859-1"), Lines{"S: =?iso-8859-1?B?6XTp?="});
  EXPECT_EQ(EncodedText("S: ", "Fran\xe7ois", "iso-8859-1"),
            Lines{"S: =?iso-8859-1?Q?Fran=E7ois?="});
  // Konnichiwa in UTF-8: 15 bytes, B 20 characters, Q 45.
  EXPECT_EQ(
      EncodedText("S: ", "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf", "utf-8"),
      Lines{"S: =?utf-8?B?44GT44KT44Gr44Gh44Gv?="});
}

TEST(EncodedHeader, AWholeNameIsOnePhraseOfWords) {
  TEncodedHeader header("To:       ");
  header.AddWords("Fran\xe7ois, Jean-Pierre", "iso-8859-1");
  header.AddPlain(" ", "<h@example.org>");
  // Specials are encoded (Q takes only what a phrase allows), so the words need no quotes.
  EXPECT_EQ(header.Lines(),
            Lines{"To:       =?iso-8859-1?Q?Fran=E7ois=2C_Jean-Pierre?= <h@example.org>"});
}

TEST(EncodedHeader, LongTextIsFoldedIntoWordsOfAtMost75AndLinesOfAtMost78) {
  std::string latin;
  for (int i = 0; i < 40; ++i) latin += "caf\xe9 cr\xe8me " + std::to_string(i) + " ";
  std::string utf8;
  for (int i = 0; i < 40; ++i) utf8 += "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xf0\x9f\x98\x80 ";
  std::string run(300, '\xe9');
  for (const auto& [text, charset] :
       {std::pair{latin, "iso-8859-1"}, std::pair{utf8, "utf-8"}, std::pair{run, "iso-8859-1"}}) {
    const Lines lines = EncodedText("Subject: ", text, charset);
    ASSERT_GT(lines.size(), 3u);
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_LE(lines[i].size(), 78u) << lines[i];
      if (i > 0) {
        EXPECT_TRUE(lines[i][0] == ' ' || lines[i][0] == '\t') << lines[i];
      }
      EXPECT_NE(lines[i].find_first_not_of(" \t"), std::string::npos);
      for (unsigned char c : lines[i]) EXPECT_TRUE(c >= 32 && c < 127) << lines[i];
    }
    std::string unfolded;
    for (const std::string& line : lines) unfolded += line;
    static const std::regex kWord(R"(=\?[^?]+\?[BQ]\?[^?]*\?=)");
    int words = 0;
    for (auto it = std::sregex_iterator(unfolded.begin(), unfolded.end(), kWord);
         it != std::sregex_iterator(); ++it, ++words)
      EXPECT_LE(it->str().size(), 75u) << it->str();
    EXPECT_GT(words, 3);
    EXPECT_EQ(codectest::Hex(ReadBack(lines, 9)), codectest::Hex(text));
  }
}

TEST(EncodedHeader, ALongPlainWordIsNeverCut) {
  const std::string word(120, 'w');
  EXPECT_EQ(EncodedText("X: ", "\xe9 " + word, "iso-8859-1"),
            (Lines{"X: =?iso-8859-1?Q?=E9?=", " " + word}));
  EXPECT_EQ(EncodedText("X: ", word + " \xe9", "iso-8859-1"),
            (Lines{"X: " + word, " =?iso-8859-1?Q?=E9?="}));
}

TEST(EncodedHeader, BlanksAroundTheTextStay) {
  EXPECT_EQ(ReadBack(EncodedText("X:", "  \xe9  a\tb  ", "iso-8859-1"), 2), "  \xe9  a\tb  ");
}

TEST(EncodedHeader, RandomTextReadsBackAsItWas) {
  std::mt19937 random(2047);
  const std::vector<std::string> pieces = {"a",    "Re:",      "=?", "?=", "_",
                                           "\xe9", "\xc3\xa9", ",",  "\"", "(",
                                           "word", "\xff",     "\t", "  ", "\xe2\x82\xac"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (size_t n = random() % 60; n > 0; --n) {
      text += pieces[random() % pieces.size()];
      if (random() % 3 == 0) text += ' ';
    }
    const std::string charset = IsValidUtf8(text) ? "utf-8" : "iso-8859-1";
    const Lines lines = EncodedText("Subject: ", text, charset);
    for (const std::string& line : lines)
      for (unsigned char c : line) ASSERT_TRUE((c >= 32 && c < 127) || c == '\t') << line;
    // A plain word that looks like an encoded word is read as one; the pieces make none whole.
    ASSERT_EQ(codectest::Hex(ReadBack(lines, 9)), codectest::Hex(text)) << codectest::Hex(text);
  }
}

TEST(EncodedHeader, OurDecoderReadsTheWordsBack) {
  for (const std::string text : {"Re: caf\xe9 au lait", "\xe9\xe9\xe9\xe9\xe9\xe9 x",
                                 "M\xfcller, Hans", "a \xe9 b \xe9 c"}) {
    std::string unfolded;
    for (const std::string& line : EncodedText("", text, "iso-8859-1")) unfolded += line;
    EXPECT_EQ(DecodeHeaderWords(unfolded), text) << unfolded;
  }
}

// Encoded words of other charsets into a UTF-8 target: each converted through iconv, U+FFFD
// for what does not convert.
TEST(DecodeHeaderWordsToUtf8, ForeignWordsBecomeUtf8) {
  struct Case {
    const char* Value;
    const char* Expected;
  };
  const Case cases[] = {
      {"=?iso-8859-1?Q?caf=E9?=", "caf\u00e9"},
      {"=?ISO-8859-2?Q?=A3=F3d=BC?=", "\u0141\u00f3d\u017a"},
      {"=?windows-1252?Q?=80_and_=93quotes=94?=", "\u20ac and \u201cquotes\u201d"},
      {"=?koi8-r?B?8NLJ18XU?=", "\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"=?shift_jis?B?k/qWe4zq?=", "\u65e5\u672c\u8a9e"},
      {"=?gb2312?B?1tDOxA==?=", "\u4e2d\u6587"},
      {"=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=", "\u3053\u3093\u306b\u3061\u306f"},
      {"=?utf-8?q?gr=C3=BC=C3=9Fe?=", "gr\u00fc\u00dfe"},
      {"=?utf-8*de?Q?gr=C3=BC=C3=9Fe?=", "gr\u00fc\u00dfe"},  // RFC 2231 section 5 language
      {"=?x-no-such-charset?Q?ab=E9?=", "ab\ufffd"},          // unknown: ASCII stays
      // Cut inside a sequence: each byte that starts no whole character is one U+FFFD.
      {"=?utf-8?B?w6k=?= =?utf-8?B?4oK=?=", "\u00e9\ufffd\ufffd"},
      {"=?utf-8?Q?=F0=9F=98=80?= ok", "\U0001F600 ok"},                  // four bytes
      {"Re: caf\xc3\xa9 =?iso-8859-1?Q?=E9?=", "Re: caf\u00e9 \u00e9"},  // raw UTF-8 stays
      {"raw latin-1 \xe9", "raw latin-1 \ufffd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeHeaderWords(c.Value, THeaderWordsTarget::kUtf8), c.Expected) << c.Value;
    EXPECT_TRUE(IsValidUtf8(DecodeHeaderWords(c.Value, THeaderWordsTarget::kUtf8))) << c.Value;
  }
}

TEST(DecodeHeaderWordsToUtf8, BytesTargetKeepsTheDecodedBytes) {
  EXPECT_EQ(DecodeHeaderWords("=?iso-8859-1?Q?caf=E9?=", THeaderWordsTarget::kBytes), "caf\xe9");
  EXPECT_EQ(DecodeHeaderWords("=?iso-8859-1?Q?caf=E9?="), "caf\xe9");
  {
    const TUtf8HeaderWords utf8_words;
    EXPECT_EQ(DecodeHeaderWords("=?iso-8859-1?Q?caf=E9?="), "caf\xc3\xa9");
  }
  EXPECT_EQ(DecodeHeaderWords("=?iso-8859-1?Q?caf=E9?="), "caf\xe9");
}

TEST(DecodeHeaderWordsToUtf8, TheCutAt255NeverSplitsACharacter) {
  // 150 Latin-1 bytes become 300 bytes of UTF-8: 127 characters fit in 255 bytes, the 128th
  // is left out whole instead of keeping its first byte.
  std::string base64;
  Base64Encode(std::string(150, '\xe9'), base64, 1000);
  const std::string grown =
      DecodeHeaderWords("=?iso-8859-1?B?" + base64 + "?=", THeaderWordsTarget::kUtf8);
  std::string expected;
  for (int i = 0; i < 127; ++i) expected += "\u00e9";
  EXPECT_EQ(grown, expected);
  // With one ASCII byte before it, all 255 bytes are used.
  const std::string odd =
      DecodeHeaderWords("a=?iso-8859-1?B?" + base64 + "?=", THeaderWordsTarget::kUtf8);
  EXPECT_EQ(odd, "a" + expected);
}

// The result may be the very string the value is read from, or hold it somewhere inside: the
// decoder reads all of the value before it writes the result, with or without words in it.
TEST(DecodeHeaderWords, TheResultMayHoldTheValueItself) {
  const std::string long_plain = "x" + std::string(300, 'p');
  // Its "\xc3\xa9" takes the 255th and 256th bytes.
  const std::string long_utf8 = "x" + std::string(253, 'a') + "\xc3\xa9 tail";
  const std::string values[] = {
      "",
      "plain text of a subject that is longer than a short string",
      "caf\xe9 \xff raw",
      long_plain,
      long_utf8,
      "Re: =?iso-8859-1?Q?caf=E9?= and =?utf-8?B?w6k=?= ok",
  };
  for (const THeaderWordsTarget target : {THeaderWordsTarget::kBytes, THeaderWordsTarget::kUtf8}) {
    for (const std::string& value : values) {
      const std::string expected = DecodeHeaderWords(value, target);
      std::string whole = value;
      DecodeHeaderWords(whole, whole, target);
      EXPECT_EQ(whole, expected) << value;
      // The value in the middle of the result's own text.
      std::string around = "<<" + value + ">>";
      DecodeHeaderWords(std::string_view(around).substr(2, value.size()), around, target);
      EXPECT_EQ(around, expected) << value;
    }
  }
  // The expectations themselves: a plain value is cut at 255 bytes, in UTF-8 between characters.
  EXPECT_EQ(DecodeHeaderWords(long_plain, THeaderWordsTarget::kBytes), long_plain.substr(0, 255));
  EXPECT_EQ(DecodeHeaderWords(long_utf8, THeaderWordsTarget::kUtf8), long_utf8.substr(0, 254));
  EXPECT_EQ(DecodeHeaderWords(long_utf8, THeaderWordsTarget::kBytes), long_utf8.substr(0, 255));
  EXPECT_EQ(DecodeHeaderWords("caf\xe9", THeaderWordsTarget::kUtf8), "caf\xef\xbf\xbd");
}

TEST(DecodeHeaderWordsToUtf8, HostileCharsetNamesAndWordsNeverThrowOrHang) {
  const std::string long_name = "=?" + std::string(10000, 'x') + "?Q?a=E9?=";
  EXPECT_NO_THROW(DecodeHeaderWords(long_name, THeaderWordsTarget::kUtf8));
  EXPECT_TRUE(IsValidUtf8(DecodeHeaderWords(long_name, THeaderWordsTarget::kUtf8)));
  for (const char* value : {"=?utf-8//IGNORE?Q?a=E9?=", "=?UTF-16?B?2D3eAA==?=", "=??Q?=E9?=",
                            "=?shift_jis?B?gQ==?=", "=?iso-2022-jp?B?GyRCJDM=?="}) {
    std::string decoded;
    EXPECT_NO_THROW(decoded = DecodeHeaderWords(value, THeaderWordsTarget::kUtf8)) << value;
    EXPECT_TRUE(IsValidUtf8(decoded)) << value;
  }
  // A name that asks iconv for more than a charset is no charset: U+FFFD, not the "IGNORE".
  EXPECT_EQ(DecodeHeaderWords("=?utf-8//IGNORE?Q?a=E9?=", THeaderWordsTarget::kUtf8), "a\ufffd");
}

}  // namespace

// Base64: the character values, decoding and encoding of short texts, the choices for
// incomplete groups and long inputs, and round trips over random bytes.
#include "codecs/base64.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "codec_test_util.h"
#include "common/exceptions.h"

namespace {

std::string Decode(const std::string& text, size_t max_length = kShortTextMax) {
  std::string result;
  Base64Decode(text, result, max_length);
  return result;
}

std::string Encode(const std::string& bytes, size_t max_length = kShortTextMax) {
  std::string result;
  Base64Encode(bytes, result, max_length);
  return result;
}

TEST(Base64Value, GivesTheAlphabetOrderAndFillValue) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) EXPECT_EQ(Base64Value(alphabet[i]), i);
  EXPECT_EQ(Base64Value('='), 255);
}

TEST(Base64Value, RaisesForCharactersOutsideTheAlphabet) {
  for (char c : std::string(" \r\n\t-_.*\0\x80\xff", 12)) {
    try {
      Base64Value(c);
      ADD_FAILURE() << "no error for byte " << int(static_cast<unsigned char>(c));
    } catch (const EMessageParserError& e) {
      EXPECT_STREQ(e.what(), "Invalid Character");
    }
  }
}

struct DecodeCase {
  std::string text;
  std::string bytes;
};

TEST(Base64Decode, DecodesWorkedExamplesAndIncompleteGroups) {
  const DecodeCase cases[] = {
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {"", ""},
      {"QUJDREVG", "ABCDEF"},
      {"AAAA", std::string(3, '\0')},
      {"////", "\xff\xff\xff"},
      // An incomplete last group gives the whole bytes its characters carry.
      {"Q", ""},
      {"QQ", "A"},
      {"QUI", "AB"},
      {"QUJDQQ", "ABCA"},
      {"QQ=", "A"},
      // "=" inside the text enters its group with all eight bits; only trailing ones cut.
      {"QQ==QUJD", std::string("A\x3f\xff"
                               "ABC",
                               6)},
      {"====", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
}

TEST(Base64Decode, RaisesInvalidCharacterForForeignCharacters) {
  for (std::string text : {"QQ ", "QQ==\r\n", "Q\tQ=", "QU-D", "QUJD QUJD", "QUJ\xc3"}) {
    std::string result = "kept?";
    try {
      Base64Decode(text, result, kShortTextMax);
      ADD_FAILURE() << "no error for " << text;
    } catch (const EMessageParserError& e) {
      EXPECT_STREQ(e.what(), "Invalid Character");
      EXPECT_EQ(result, "");  // nothing half-decoded is left
    }
  }
}

TEST(Base64Decode, CutsAtTheGreatestLengthAndTakesLongLinesWhole) {
  EXPECT_EQ(Decode("QUJDREVG", 4), "ABCD");
  EXPECT_EQ(Decode("QUJDREVG", 0), "");
  std::mt19937 random(5);
  const std::string bytes = codectest::RandomBytes(random, 600);
  EXPECT_EQ(Decode(Encode(bytes), 1000), bytes);  // 800 characters in one line
}

TEST(Base64Decode, ResultMayBeTheInput) {
  std::string text = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=";
  Base64Decode(text, text, kShortTextMax);
  EXPECT_EQ(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

TEST(Base64Encode, EncodesWorkedExamples) {
  const DecodeCase cases[] = {
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {"", ""},
      {"AAAA", std::string(3, '\0')},
      {"/+/+", "\xff\xef\xfe"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.bytes), c.text) << c.text;
}

TEST(Base64Encode, LengthsOfChunksAndLongInputs) {
  std::mt19937 random(7);
  EXPECT_EQ(Encode(codectest::RandomBytes(random, 57)).size(), 76u);
  EXPECT_EQ(Encode(codectest::RandomBytes(random, 189)).size(), 252u);
  // More than 189 bytes: the whole encoding, so an encoded word made of it stays decodable.
  const std::string long_bytes = codectest::RandomBytes(random, 255);
  const std::string encoded = Encode(long_bytes);
  EXPECT_EQ(encoded.size(), 340u);
  EXPECT_EQ(Decode(encoded, 1000), long_bytes);
  // Encodings that fit a short text are cut at the length the caller gives.
  EXPECT_EQ(Encode("ABCDEFGHIJ", 8), "QUJDREVG");
}

TEST(Base64Encode, ResultMayBeTheInput) {
  std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  Base64Encode(text, text, kShortTextMax);
  EXPECT_EQ(text, "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=");
}

TEST(Base64, RoundTripsRandomBytesOfEveryLength) {
  std::mt19937 random(11);
  std::string encoded;
  std::string decoded;
  for (size_t length = 0; length <= 300; ++length) {
    const std::string bytes = codectest::RandomBytes(random, length);
    Base64Encode(bytes, encoded, kShortTextMax);
    ASSERT_EQ(encoded.size(), (length + 2) / 3 * 4) << length;
    Base64Decode(encoded, decoded, 1024);
    ASSERT_EQ(decoded, bytes) << length;
  }
}

TEST(Base64, RoundTripsDataInChunksOfFiftySevenBytes) {
  std::mt19937 random(13);
  const std::string data = codectest::RandomBytes(random, 57 * 40 + 23);
  std::string restored;
  std::string line;
  std::string bytes;
  for (size_t at = 0; at < data.size(); at += 57) {
    Base64Encode(data.substr(at, 57), line, kShortTextMax);
    EXPECT_LE(line.size(), 76u);
    Base64Decode(line, bytes, kShortTextMax);
    restored += bytes;
  }
  EXPECT_EQ(restored, data);
}

// Lines written by Base64EncodeLines, from bytes and into room of exactly their sizes (so
// that the sanitizer sees a read or write past either), against the encoding of each line on
// its own by Base64Encode followed by CR LF.
void ExpectLinesAsEncodedOneByOne(const std::string& Data, size_t LineBytes) {
  const size_t lines = Data.size() / LineBytes;
  const auto bytes = std::make_unique<char[]>(Data.size());
  std::memcpy(bytes.get(), Data.data(), Data.size());
  const size_t room = lines * (LineBytes / 3 * 4 + 2);
  const auto out = std::make_unique<char[]>(room);
  const size_t written =
      Base64EncodeLines(std::string_view(bytes.get(), Data.size()), LineBytes, out.get());
  std::string expected;
  for (size_t i = 0; i < lines; ++i)
    expected += Encode(Data.substr(i * LineBytes, LineBytes), 1000) + "\r\n";
  ASSERT_EQ(std::string(out.get(), written), expected) << Data.size() << " " << LineBytes;
}

TEST(Base64EncodeLines, LinesOfEveryCountAndLengthEqualTheLineByLineEncoding) {
  std::mt19937 random(17);
  for (size_t line_bytes : {3u, 27u, 54u, 57u, 60u, 255u})
    for (size_t lines : {0u, 1u, 2u, 3u, 41u})
      for (size_t rest : {0u, 1u, 56u})
        ExpectLinesAsEncodedOneByOne(
            codectest::RandomBytes(random, lines * line_bytes + rest % line_bytes), line_bytes);
}

TEST(Base64EncodeLines, EveryByteValueAtEveryPlaceOfAFiftySevenByteLine) {
  // The line is the first, a middle and the last of the bytes: no place of it is encoded from
  // bytes of the next line, or from past the end.
  std::mt19937 random(19);
  for (size_t line = 0; line < 3; ++line) {
    std::string data = codectest::RandomBytes(random, 57 * 3);
    for (size_t place = 0; place < 57; ++place)
      for (int value = 0; value < 256; ++value) {
        data[line * 57 + place] = static_cast<char>(value);
        ExpectLinesAsEncodedOneByOne(data.substr(0, 57 * (line + 1)), 57);
      }
  }
}

TEST(Base64, AcceptsEveryKindOfShortText) {
  std::string result;
  Base64Decode(ShortString("QUJD"), result, kShortTextMax);
  EXPECT_EQ(result, "ABC");
  Base64Decode(std::string_view("QUI=xyz").substr(0, 4), result, kShortTextMax);
  EXPECT_EQ(result, "AB");
  Base64Encode("A", result, kShortTextMax);
  EXPECT_EQ(result, "QQ==");
}

}  // namespace

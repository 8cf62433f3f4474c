// Base64 decoding against a plain reference: the group-by-group walk with a checked lookup per
// character that the codec used before its table-per-place and vector paths. Inputs run across
// the vector path's 32-character blocks, its 44-character threshold and its last block laid over
// characters already decoded, and are dense in "=", blanks, line breaks, NUL, high bytes and
// other foreign characters, so that both agree on the bytes, on the trailing fill, on
// incomplete groups and on which inputs raise.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "codecs/base64.h"
#include "common/exceptions.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a character, 255 for "=", nothing for a character outside the alphabet.
std::optional<uint32_t> ReferenceValue(char c) {
  if (c == '=') return 255;
  for (uint32_t i = 0; i < 64; ++i) {
    if (kAlphabet[i] == c) return i;
  }
  return std::nullopt;
}

// Every group of four characters gives three bytes of (((a << 6 | b) << 6 | c) << 6 | d), "="
// entering with all eight bits; a last group of two or three characters gives one or two bytes;
// then one byte is dropped per "=" at the end. Nothing for a text with a foreign character.
std::optional<std::string> ReferenceDecode(const std::string& text) {
  std::string bytes;
  size_t i = 0;
  for (; i < text.size(); i += 4) {
    const size_t count = std::min<size_t>(4, text.size() - i);
    uint32_t acc = 0;
    for (size_t k = 0; k < count; ++k) {
      const std::optional<uint32_t> value = ReferenceValue(text[i + k]);
      if (!value) return std::nullopt;
      acc = (acc << 6) | *value;
    }
    acc <<= 6 * (4 - count);
    for (size_t k = 0; k < count * 6 / 8; ++k) bytes += static_cast<char>(acc >> (16 - 8 * k));
  }
  size_t fill = 0;
  while (fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
  bytes.resize(fill < bytes.size() ? bytes.size() - fill : 0);
  return bytes;
}

// What the codec gives: the bytes, or nothing when it raised "Invalid Character" (Result is then
// empty). Base64DecodeInto writes into exactly the room it asks for, so that the address
// sanitizer sees a byte written past it.
std::optional<std::string> CodecDecode(const std::string& text) {
  std::string result = "left over";
  std::optional<size_t> into_length;
  auto room = std::make_unique<char[]>(Base64DecodedRoom(text.size()) + (text.empty() ? 1 : 0));
  try {
    into_length = Base64DecodeInto(text, room.get());
  } catch (const EMessageParserError& e) {
    EXPECT_STREQ(e.what(), "Invalid Character");
  }
  try {
    Base64Decode(text, result, text.size());
  } catch (const EMessageParserError& e) {
    EXPECT_STREQ(e.what(), "Invalid Character");
    EXPECT_EQ(result, "") << "half-decoded bytes kept";
    EXPECT_FALSE(into_length) << "only Base64Decode raised";
    return std::nullopt;
  }
  EXPECT_TRUE(into_length) << "only Base64DecodeInto raised";
  if (into_length) {
    EXPECT_EQ(std::string(room.get(), *into_length), result);
  }
  return result;
}

void ExpectSameAsReference(const std::string& text) {
  const std::optional<std::string> expected = ReferenceDecode(text);
  const std::optional<std::string> actual = CodecDecode(text);
  ASSERT_EQ(actual.has_value(), expected.has_value()) << testing::PrintToString(text);
  if (expected) {
    EXPECT_EQ(*actual, *expected) << testing::PrintToString(text);
  }
}

std::string RandomAlphabetText(std::mt19937& random, size_t length) {
  std::uniform_int_distribution<int> pick(0, 63);
  std::string text(length, 'A');
  for (char& c : text) c = kAlphabet[pick(random)];
  return text;
}

}  // namespace

TEST(Base64DecodeEquivalence, CleanTextsOfEveryLengthAcrossTheBlocks) {
  std::mt19937 random(20261225);
  for (size_t length = 0; length <= 200; ++length) {
    for (int round = 0; round < 4; ++round)
      ExpectSameAsReference(RandomAlphabetText(random, length));
  }
}

TEST(Base64DecodeEquivalence, EveryByteValueAtEveryPlaceOfTwoBlocks) {
  // A 76-character line (the usual one) takes two vector blocks and then its last 32 characters
  // as a third, over 20 already decoded; with "=" or a foreign character there, three scalar
  // groups instead. Each of the 256 byte values in each place, so that every character class
  // meets every lane of every block.
  std::mt19937 random(7);
  const std::string line = RandomAlphabetText(random, 76);
  for (size_t place = 0; place < line.size(); ++place) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string text = line;
      text[place] = static_cast<char>(byte);
      ExpectSameAsReference(text);
    }
  }
}

TEST(Base64DecodeEquivalence, FillCharactersInsideAndAtTheEnd) {
  std::mt19937 random(11);
  std::uniform_int_distribution<size_t> length_of(0, 160);
  std::uniform_int_distribution<int> fill_count(0, 5);
  for (int round = 0; round < 3000; ++round) {
    std::string text = RandomAlphabetText(random, length_of(random));
    // "=" inside the text (it enters its group with all bits set) and a run of them at the end.
    if (!text.empty() && round % 3 != 0) {
      std::uniform_int_distribution<size_t> place(0, text.size() - 1);
      text[place(random)] = '=';
    }
    text.append(static_cast<size_t>(fill_count(random)), '=');
    ExpectSameAsReference(text);
  }
}

TEST(Base64DecodeEquivalence, HostileMixturesOfForeignCharacters) {
  // Mostly alphabet with foreign characters (blanks, breaks, NUL, high bytes, URL-safe
  // letters) in any place, including only in the last incomplete group and only past the
  // vector blocks.
  const std::string foreign = std::string(" \t\r\n\0\x80\xff-_.*~", 12);
  std::mt19937 random(99);
  std::uniform_int_distribution<size_t> length_of(1, 300);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<size_t> foreign_of(0, foreign.size() - 1);
  for (int round = 0; round < 4000; ++round) {
    std::string text = RandomAlphabetText(random, length_of(random));
    const int density = round % 4 == 0 ? 10 : 1;
    for (char& c : text) {
      const int p = percent(random);
      if (p < density) c = foreign[foreign_of(random)];
      if (p >= 98) c = '=';
    }
    ExpectSameAsReference(text);
  }
  // One foreign character at the very end, after clean vector blocks.
  std::string text = RandomAlphabetText(random, 99);
  text += '\n';
  ExpectSameAsReference(text);
}

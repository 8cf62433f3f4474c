// Garbage into every decoder: each call returns or raises "Invalid Character", never reads or
// writes out of bounds (the sanitizers watch), never hangs, and keeps its length promises.
#include <gtest/gtest.h>

#include "codec_test_util.h"
#include "codecs/base64.h"
#include "codecs/headerwords.h"
#include "codecs/quotedprintable.h"
#include "codecs/uucode.h"
#include "common/exceptions.h"

namespace {

// Random text drawn mostly from the characters each format gives meaning to.
std::string Garbage(std::mt19937& random, const std::string& meaningful, size_t max_length) {
  // Both ends are included, so empty text comes up too.
  std::uniform_int_distribution<size_t> length(0, max_length);
  std::uniform_int_distribution<int> choice(0, 3);
  std::string text(length(random), '\0');
  for (char& c : text) {
    // About one character in four is an arbitrary byte; the others come from meaningful, where a
    // character listed several times is drawn that much more often.
    c = choice(random) == 0 ? static_cast<char>(random() & 255)
                            : meaningful[random() % meaningful.size()];
  }
  return text;
}

// Runs call; an EMessageParserError "Invalid Character" is an allowed outcome.
template <class Call>
bool ReturnsOrRejects(Call call) {
  // Only this exception type is caught: anything else leaves the helper and fails the test.
  // Callers check the result's length only after true, since a rejected call promises nothing
  // about it here.
  try {
    call();
    return true;
  } catch (const EMessageParserError& e) {
    EXPECT_STREQ(e.what(), "Invalid Character");
    return false;
  }
}

constexpr int kRounds = 4000;

TEST(CodecGarbage, Base64Decode) {
  // A fixed seed makes a failing round come up again on the next run.
  std::mt19937 random(61);
  const std::string alphabet = "ABCXYZabcxyz0189+/=== \r\n";
  // Kept across rounds, so each call receives the previous round's bytes; a decoder that appended
  // instead of replacing would break the length checks.
  std::string result;
  for (int round = 0; round < kRounds; ++round) {
    const std::string text = Garbage(random, alphabet, 400);
    // 0 to 299, while the text may have 400 characters, so the limit is often smaller than what
    // the text would decode to.
    const size_t max_length = random() % 300;
    if (ReturnsOrRejects([&] { Base64Decode(text, result, max_length); })) {
      ASSERT_LE(result.size(), max_length);
      ASSERT_LE(result.size(), text.size());
    }
  }
}

TEST(CodecGarbage, UUDecodeLine) {
  std::mt19937 random(67);
  const std::string alphabet = "`!\"#0MV%T_ ^@abc";
  std::string result;
  for (int round = 0; round < kRounds; ++round) {
    const std::string line = Garbage(random, alphabet, 300);
    const size_t max_length = random() % 100;
    if (ReturnsOrRejects([&] { UUDecodeLine(line, result, max_length); })) {
      ASSERT_LE(result.size(), max_length);
      ASSERT_LE(result.size(), 63u);
    }
    IsUUBeginLine(line);
    ASSERT_LE(UUFileName(line).size(), 255u);
    // The alphabet lacks the letters of "begin", so random lines hardly ever start that way; the
    // prefixes take the garbage past that first test.
    IsUUBeginLine("begin " + line);
    UUFileName("begin 644 " + line);
  }
}

TEST(CodecGarbage, QuotedPrintableDecode) {
  std::mt19937 random(71);
  const std::string alphabet = "====0123456789ABCDEFabcdefZ \t\r\n\x1a";
  for (int round = 0; round < kRounds / 4; ++round) {
    TStringList lines;
    size_t total = 0;
    for (size_t n = random() % 12; n > 0; --n) {
      lines.Add(Garbage(random, alphabet, 300));
      total += lines.At(lines.Count() - 1).size();
    }
    TMemoryStream stream;
    TQuotedPrintable(&stream, &lines).Decode();
    // Each line may add at most a two-byte line break: three lines of 10 characters give at most
    // 36 bytes.
    ASSERT_LE(stream.Size(), static_cast<int64_t>(total + 2 * lines.Count()));
    for (const auto& line : lines.Lines()) {
      // DecodeLine works in place, so the copy leaves the original length to compare with.
      std::string text = line;
      TQuotedPrintable::DecodeLine(text);
      ASSERT_LE(text.size(), line.size());
      std::string result;
      QPDecodeText(line, result, random() % 256);
    }
  }
}

TEST(CodecGarbage, QuotedPrintableEncodeOfBytes) {
  std::mt19937 random(73);
  for (int round = 0; round < kRounds / 8; ++round) {
    TMemoryStream stream;
    stream.WriteString(codectest::RandomBytes(random, random() % 500));
    TStringList lines;
    TQuotedPrintable(&stream, &lines).Encode();
    for (const auto& line : lines.Lines()) ASSERT_LE(line.size(), 196u);
  }
}

TEST(CodecGarbage, DecodeHeaderWords) {
  std::mt19937 random(79);
  const std::string alphabet =
      "=?=?BbQqXx?"
      "?==QUJD_ a=E9\r\n";
  std::string result;
  for (int round = 0; round < kRounds; ++round) {
    const std::string value = Garbage(random, alphabet, 320);
    if (ReturnsOrRejects([&] { DecodeHeaderWords(value, result); })) {
      ASSERT_LE(result.size(), 255u);
      // This bound suits the decoded bytes as they are; conversion to UTF-8 could lengthen them, a
      // Latin-1 E9 becoming two bytes.
      ASSERT_LE(result.size(), value.size());
    }
  }
}

TEST(CodecGarbage, CharacterValues) {
  for (int c = 0; c < 256; ++c) {
    // The padding character "=" may return a value outside the 0 to 63 range.
    ReturnsOrRejects([c] { EXPECT_TRUE(Base64Value(static_cast<char>(c)) < 64 || c == '='); });
    ReturnsOrRejects([c] { EXPECT_LT(UUValue(static_cast<char>(c)), 64); });
  }
}

}  // namespace

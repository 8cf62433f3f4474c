// Text-to-integer conversion, ASCII helpers and hexadecimal digits.
#include "classlib/sysutils.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

using namespace kvcl;

TEST(StrToInt, AcceptsTheForms) {
  struct Case {
    const char* text;
    // Holds nullopt where the text must be refused.
    std::optional<int32_t> value;
  };
  // Leading spaces are skipped but trailing ones refuse the text, and a sign may stand before a
  // hexadecimal prefix: "-$10" is -16. Decimal text must fit a signed 32-bit integer, so
  // 2147483648 is refused, while hexadecimal digits fill the 32 bits as they are and $FFFFFFFF
  // reads as -1. A prefix without digits is no number.
  const Case cases[] = {
      {"250", 250},
      {"  250", 250},
      {"-12", -12},
      {"+7", 7},
      {"$1F", 31},
      {"x10", 16},
      {"X10", 16},
      {"0x10", 16},
      {"0X1f", 31},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"$FFFFFFFF", -1},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"250 ", std::nullopt},
      {"25-", std::nullopt},
      {"+OK", std::nullopt},
      {"abc", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TryStrToInt(c.text), c.value) << "text: '" << c.text << "'";
  }
}

TEST(StrToInt, RaisesOrDefaults) {
  EXPECT_THROW(StrToInt("abc"), EConvertError);
  // EXPECT_THROW checks only the type, so a second call catches the exception to read its text.
  try {
    StrToInt("abc");
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'abc' is not a valid integer value");
  }
  EXPECT_EQ(StrToIntDef("x", 5), 5);
  EXPECT_EQ(StrToIntDef("12", 5), 12);
}

TEST(TextHelpers, TrimAndCaseAreAscii) {
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  // The byte 0xE9 must stay: a conversion that followed Latin-1 would turn it into 0xC9.
  EXPECT_EQ(UpperCase("text/Plain\xe9"), "TEXT/PLAIN\xe9");
  EXPECT_EQ(LowerCase("TEXT/PLAIN\xc9"), "text/plain\xc9");
  EXPECT_TRUE(SameText("Content-Type", "CONTENT-TYPE"));
  EXPECT_FALSE(SameText("Content-Type", "Content-Typ"));
  // With case folded, "c" before "d" decides; a plain byte comparison would put "abc" after "ABD",
  // since "a" is 97 and "A" is 65.
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  // Positions count from 1, so the fourth character gives 4 and 0 is left to mean not found.
  EXPECT_EQ(Pos("-", "250-x"), 4u);
  EXPECT_EQ(Pos("z", "250-x"), 0u);
}

TEST(HexDigits, ValuesOfEitherCaseAndNothingBesideThem) {
  struct Case {
    char digit;
    // The digit's value, or -1 for a character that is no digit.
    int value;
  };
  // The neighbours of each digit range ('/' ':' '@' 'G' '`' 'g') are no digits.
  const Case cases[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'F', 15},  {'a', 10},
                        {'f', 15}, {'/', -1}, {':', -1}, {'@', -1},  {'G', -1},
                        {'`', -1}, {'g', -1}, {' ', -1}, {'\0', -1}, {'\xC1', -1}};
  // 0xC1 is "A" with the top bit set, and negative where char is signed, so neither masking that
  // bit nor indexing a table with the plain char would do. Failures print the number because some
  // of these characters are unprintable.
  for (const Case& c : cases) EXPECT_EQ(HexDigitValue(c.digit), c.value) << int(c.digit);
}

TEST(HexDigits, EveryByteIsTwoUpperCaseDigitsThatReadBack) {
  std::string text;
  // Each call appends to the same text, and a small byte keeps its leading zero.
  AppendHexByte(text, 0x00);
  AppendHexByte(text, 0x3D);
  AppendHexByte(text, 0xA5);
  AppendHexByte(text, 0xFF);
  EXPECT_EQ(text, "003DA5FF");
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
  // never end.
  for (int byte = 0; byte < 256; ++byte) {
    std::string digits;
    AppendHexByte(digits, static_cast<unsigned char>(byte));
    // Stops the test before the two digits are indexed if there are not exactly two.
    ASSERT_EQ(digits.size(), 2u);
    // The high digit comes first: "3D" reads back as 3 * 16 + 13 = 61.
    EXPECT_EQ(HexDigitValue(digits[0]) * 16 + HexDigitValue(digits[1]), byte) << digits;
    EXPECT_EQ(digits, UpperCase(digits));
  }
}

// Letter case is folded for the 26 ASCII letters only: bytes that differ in the same bit as a
// letter's case ("@" and "`", "[" and "{", 0xC9 and 0xE9) are different characters.
TEST(TextHelpers, SameTextFoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view A;
    std::string_view B;
    bool Same;
  };
  // "1-2" and "1\r2" differ only in bit 0x20 (0x2D and 0x0D), so ignoring that bit everywhere
  // would wrongly match them. "AZaz" tries both ends of the letter range.
  const Case cases[] = {
      {"", "", true},
      {"Content-Type", "cONTENT-tYPE", true},
      {"AZaz", "azAZ", true},
      {"a@b", "a`b", false},
      {"[x]", "{x}", false},
      {"^", "~", false},
      {"\xc9t\xe9", "\xe9T\xc9", false},
      {"\xe9", "\xe9", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"1-2", "1\r2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameText(c.A, c.B), c.Same) << "[" << c.A << "] [" << c.B << "]";
    // Swapping the sides must not change the answer; for "abc" and "ab" it also puts the shorter
    // text first.
    EXPECT_EQ(SameText(c.B, c.A), c.Same) << "[" << c.B << "] [" << c.A << "]";
    // The same answer as the ordering comparison gives.
    EXPECT_EQ(CompareText(c.A, c.B) == 0, c.Same) << "[" << c.A << "] [" << c.B << "]";
  }
}

// The views are the trimmed texts themselves, inside the text that was trimmed.
TEST(TextHelpers, TrimViewsLieInsideTheTextAndAgreeWithTrim) {
  struct Case {
    std::string_view text, both, left, right;  // the text, then trimmed at both ends, left, right
  };
  // Bytes up to the space are trimmed, control characters such as 0x01 included, but 0x7F and 0xA0
  // are not. That is why the CR LF before a final 0x7F stays.
  const Case cases[] = {
      {"", "", "", ""},
      {" ", "", "", ""},
      {"\x01\t a b \r\n\x7f", "a b \r\n\x7f", "a b \r\n\x7f", "\x01\t a b \r\n\x7f"},
      {"plain", "plain", "plain", "plain"},
      {"\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"},
      {"\n\n", "", "", ""},
  };
  for (const Case& c : cases) {
    const std::string_view text = c.text;
    const std::string_view views[] = {TrimView(text), TrimLeftView(text), TrimRightView(text)};
    EXPECT_EQ(views[0], c.both);
    EXPECT_EQ(views[1], c.left);
    EXPECT_EQ(views[2], c.right);
    EXPECT_EQ(Trim(text), c.both);
    EXPECT_EQ(TrimLeft(text), c.left);
    EXPECT_EQ(TrimRight(text), c.right);
    for (const std::string_view view : views) {
      // Holds for empty results too: trimming " " to nothing must still give a view into the text
      // or at its end, not one with a null pointer.
      EXPECT_GE(view.data(), text.data());
      EXPECT_LE(view.data() + view.size(), text.data() + text.size());
    }
  }
}

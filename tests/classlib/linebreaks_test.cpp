// The one scan for line breaks that string lists, memos and the line stream share: every form
// of break at the start, in the middle and at the end of a text, doubled, LF CR, NUL bytes,
// and a break at every offset of texts long enough for the vector search.
#include "classlib/linebreaks.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using namespace kvcl;

namespace {

// Every line of Text as NextLine hands them out from its start. Each must be a view into Text
// that starts where the offset stood before the call.
std::vector<std::string> AllLines(std::string_view Text) {
  std::vector<std::string> lines;
  size_t offset = 0;
  std::string_view line;
  for (size_t start = offset; NextLine(Text, offset, line); start = offset) {
    EXPECT_EQ(line.data(), Text.data() + start);
    EXPECT_GT(offset, start) << "no progress at " << start;
    lines.emplace_back(line);
  }
  EXPECT_EQ(offset, Text.size());
  return lines;
}

}  // namespace

TEST(LineBreaks, EveryFormOfBreakWherever) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      // A break alone: one empty line, never an empty last line after it.
      {"\r\n", {""}},
      {"\n", {""}},
      {"\r", {""}},
      // At the start.
      {"\r\na", {"", "a"}},
      {"\na", {"", "a"}},
      {"\ra", {"", "a"}},
      // In the middle.
      {"ab\r\ncd", {"ab", "cd"}},
      {"ab\ncd", {"ab", "cd"}},
      {"ab\rcd", {"ab", "cd"}},
      // At the end.
      {"ab\r\n", {"ab"}},
      {"ab\n", {"ab"}},
      {"ab\r", {"ab"}},
      // Doubled: the second break ends an empty line.
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"a\n\n", {"a", ""}},
      {"a\r\r", {"a", ""}},
      {"\r\r\n", {"", ""}},
      // LF CR is two breaks, not one: an LF belongs to the CR before it only.
      {"a\n\rb", {"a", "", "b"}},
      {"a\n\r", {"a", ""}},
      {"\n\r", {"", ""}},
      {"a\n\r\nb", {"a", "", "b"}},
      // A NUL is a byte of its line like any other.
      {"\0"s, {"\0"s}},
      {"a\0b\r\nc"s, {"a\0b"s, "c"}},
      {"a\r\0\nb"s, {"a", "\0"s, "b"}},
      {"a\r\n\0"s, {"a", "\0"s}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AllLines(c.text), c.lines) << testing::PrintToString(c.text);
}

TEST(LineBreaks, NothingFollowsTheEnd) {
  const std::string text = "one\r\ntwo";
  std::string_view line = "unchanged";
  for (size_t offset : {text.size(), text.size() + 5}) {
    size_t at = offset;
    EXPECT_FALSE(NextLine(text, at, line));
    EXPECT_EQ(at, offset);
    EXPECT_EQ(line, "unchanged");
  }
  size_t at = 0;
  EXPECT_FALSE(NextLine(std::string_view(), at, line));
}

TEST(LineBreaks, FindsABreakAtEveryOffset) {
  // A break of each form at every offset of texts that run over several 16- and 32-byte steps,
  // with the text ending right after it or going on, and texts with no break at all: the line
  // is everything before the first CR or LF, and the offset moves past CR LF, CR or LF.
  for (const std::string brk : {"\n", "\r", "\r\n", "\n\r"}) {
    for (size_t before = 0; before <= 100; ++before) {
      for (size_t after : {size_t{0}, size_t{1}, size_t{40}}) {
        const std::string text = std::string(before, 'x') + brk + std::string(after, 'y');
        size_t offset = 0;
        std::string_view line;
        ASSERT_TRUE(NextLine(text, offset, line));
        EXPECT_EQ(line, std::string(before, 'x')) << before << " " << after;
        EXPECT_EQ(offset, before + (brk == "\r\n" ? 2 : 1)) << before << " " << after;
      }
    }
  }
  for (size_t length = 1; length <= 100; ++length) {
    const std::string text(length, 'z');
    size_t offset = 0;
    std::string_view line;
    ASSERT_TRUE(NextLine(text, offset, line));
    EXPECT_EQ(line.size(), length);
    EXPECT_EQ(offset, length);
    EXPECT_FALSE(NextLine(text, offset, line));
  }
}

TEST(LineBreaks, StartsAtTheOffsetGiven) {
  // A reader may start within a text (the line stream hands back the rest of a block): the
  // scan looks only at the bytes from Offset on, so a CR just before it pairs with nothing.
  const std::string text = std::string(50, 'p') + "\r\n" + std::string(40, 'q') + "\r";
  struct Case {
    size_t offset;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {10, {std::string(40, 'p'), std::string(40, 'q')}},
      {51, {"", std::string(40, 'q')}},  // at the LF of the CR LF: a lone LF from here
      {52, {std::string(40, 'q')}},
      {92, {""}},  // the last CR alone
      {93, {}},
  };
  for (const Case& c : cases) {
    size_t offset = c.offset;
    std::string_view line;
    std::vector<std::string> lines;
    while (NextLine(text, offset, line)) lines.emplace_back(line);
    EXPECT_EQ(lines, c.lines) << c.offset;
  }
}

// The line stream: lines handed out block by block, with long lines kept whole.
#include "util/linestream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ReadAll(const std::string& data, bool nul_ends_block = true) {
  TLineStream stream;
  stream.NulEndsBlock = nul_ends_block;
  stream.WriteString(data);
  stream.Reset();
  std::vector<std::string> lines;
  for (;;) {
    std::string line = stream.ReadLine();
    if (stream.EndOfStream) break;
    lines.push_back(line);
  }
  EXPECT_EQ(stream.ReadLine(), TLineStream::EndMarker);
  return lines;
}

}  // namespace

TEST(LineStream, SmallCases) {
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\rb\r\n", {"a", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAll(c.data), c.lines) << c.data;
}

TEST(LineStream, EmptyDataGivesTheEndMarkerAtOnce) {
  TLineStream stream;
  stream.Reset();
  EXPECT_EQ(stream.ReadLine(), TLineStream::EndMarker);
  EXPECT_TRUE(stream.EndOfStream);
  EXPECT_EQ(TLineStream::EndMarker, std::string(4, '\xFF'));
}

TEST(LineStream, LineAcrossTheBlockBoundaryIsWhole) {
  std::string first(16380, 'a');
  std::string second(100, 'b');
  std::vector<std::string> lines = ReadAll(first + "\r\n" + second + "\r\nlast");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], first);
  EXPECT_EQ(lines[1], second);
  EXPECT_EQ(lines[2], "last");
}

TEST(LineStream, ExactlyOneBlockEndingInLf) {
  std::string data(16383, 'x');
  data += '\n';
  TLineStream stream;
  stream.WriteString(data);
  stream.Reset();
  EXPECT_EQ(stream.ReadLine(), std::string(16383, 'x'));
  EXPECT_FALSE(stream.LastBlock);
  EXPECT_EQ(stream.ReadLine(), TLineStream::EndMarker);
  EXPECT_TRUE(stream.EndOfStream);
}

TEST(LineStream, LineLongerThanABlockIsReturnedWhole) {
  std::string longest(100000, 'L');
  std::vector<std::string> lines = ReadAll("short\r\n" + longest + "\r\nafter\r\n" + longest);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "short");
  EXPECT_EQ(lines[1], longest);
  EXPECT_EQ(lines[2], "after");
  EXPECT_EQ(lines[3], longest);
}

TEST(LineStream, NulEndsTheBlockText) {
  std::string data = std::string("a\r\nb") + '\0' + "skipped\r\nc\r\n";
  EXPECT_EQ(ReadAll(data), (std::vector<std::string>{"a", "b"}));
}

TEST(LineStream, NulIsDataWhenItDoesNotEndBlocks) {
  std::string data = std::string("a\r\nb") + '\0' + "c\r\n" + '\0' + "\r\nd";
  EXPECT_EQ(ReadAll(data, false),
            (std::vector<std::string>{"a", std::string("b\0c", 3), std::string(1, '\0'), "d"}));
}

TEST(LineStream, LineOfFourFfIsAnOrdinaryLine) {
  TLineStream stream;
  stream.WriteString(std::string(4, '\xFF') + "\r\nx");
  stream.Reset();
  EXPECT_EQ(stream.ReadLine(), TLineStream::EndMarker);
  EXPECT_FALSE(stream.EndOfStream);
  EXPECT_EQ(stream.ReadLine(), "x");
}

TEST(LineStream, ResetStartsAgain) {
  TLineStream stream;
  stream.WriteString("one\r\ntwo");
  stream.Reset();
  EXPECT_EQ(stream.ReadLine(), "one");
  stream.Reset();
  EXPECT_EQ(stream.LineIndex, -1);
  EXPECT_EQ(stream.ReadLine(), "one");
  EXPECT_EQ(stream.ReadLine(), "two");
}

TEST(LineStream, SplitsLikeAStringListOverManyBlocks) {
  // Random text of line breaks in every form, over several blocks: the lines handed out are
  // exactly those a string list makes of the same text (no NUL, so nothing ends early).
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  const char alphabet[] = {'a', 'b', ' ', '\r', '\n', '.', '\xFF'};
  std::string data;
  while (data.size() < 200000) data += alphabet[next() % sizeof alphabet];
  TStringList expected;
  expected.SetText(data);
  std::vector<std::string> lines = ReadAll(data);
  // A CR at the end of one block and its LF at the start of the next make two breaks in the
  // stream but one in the list; cuts fall only after an LF, so that never happens.
  EXPECT_EQ(lines, expected.Lines());

  // With NUL bytes as data the lines are the same, each NUL in its place: a string list, which
  // would end the text there, splits the text with a stand-in byte instead.
  std::string with_nul = data;
  for (size_t i = 0; i < with_nul.size(); i += 997) with_nul[i] = '\0';
  std::string stand_in = with_nul;
  std::replace(stand_in.begin(), stand_in.end(), '\0', 'z');
  expected.SetText(stand_in);
  std::vector<std::string> expected_lines = expected.Lines();
  for (std::string& line : expected_lines) std::replace(line.begin(), line.end(), 'z', '\0');
  EXPECT_EQ(ReadAll(with_nul, false), expected_lines);
}

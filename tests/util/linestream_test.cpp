// The line stream: lines handed out block by block, with long lines kept whole.
#include "util/linestream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "classlib/sysutils.h"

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

// Lines holds the lines of the block read last, LineIndex the one handed out; a stream that
// keeps no copy hands out the same lines and leaves Lines empty.
TEST(LineStream, LinesHoldsTheBlockUnlessNoCopyIsKept) {
  // The first block ends after the first line: the LF of "b" lies beyond its 16384 bytes.
  const std::string first(16380, 'a');
  const std::string data = first + "\r\nb\r\nc\rd\ne";
  for (const bool keeps : {true, false}) {
    TLineStream stream;
    stream.KeepsLines = keeps;
    stream.WriteString(data);
    stream.Reset();
    EXPECT_EQ(stream.ReadLine(), first);
    EXPECT_EQ(stream.LineIndex, 0);
    EXPECT_EQ(stream.Lines->Count(), keeps ? 1 : 0);
    EXPECT_EQ(stream.ReadLine(), "b");  // the first line of the next block
    EXPECT_EQ(stream.LineIndex, 0);
    EXPECT_EQ(stream.Lines->Text(), keeps ? "b\r\nc\r\nd\r\ne\r\n" : "");
    EXPECT_EQ(stream.ReadLine(), "c");
    EXPECT_EQ(stream.ReadLine(), "d");
    EXPECT_EQ(stream.ReadLine(), "e");
    EXPECT_EQ(stream.ReadLine(), TLineStream::EndMarker);
    stream.Reset();
    EXPECT_EQ(stream.Lines->Count(), 0);
  }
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

namespace {

// The lines of Data read from a source in pieces, with NUL bytes as data.
std::vector<std::string> ReadAllFromSource(const std::string& Data, uint16_t BlockSize) {
  TMemoryStream source;
  source.WriteString(Data);
  TLineStream stream;
  stream.NulEndsBlock = false;
  stream.BlockSize = BlockSize;
  stream.ReadFrom(source);
  std::vector<std::string> lines;
  for (;;) {
    std::string line = stream.ReadLine();
    if (stream.EndOfStream) break;
    lines.push_back(line);
  }
  return lines;
}

// A source whose size promises more bytes than it delivers, as a file that shrinks under a
// reader does.
class TShrinkingSource : public TStream {
 public:
  TShrinkingSource(std::string Bytes, int64_t Promised)
      : bytes_(std::move(Bytes)), promised_(Promised) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(bytes_.size()) - position_);
    if (n <= 0) return 0;
    std::memcpy(Buffer, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    position_ = Origin == TSeekOrigin::soBeginning ? Offset
                : Origin == TSeekOrigin::soCurrent ? position_ + Offset
                                                   : promised_ + Offset;
    return position_;
  }
  int64_t Size() override { return promised_; }

 private:
  const std::string bytes_;
  const int64_t promised_;
  int64_t position_ = 0;
};

}  // namespace

TEST(LineStream, ReadingASourceInPiecesGivesTheLinesOfACopy) {
  // Line breaks of every kind, NUL bytes, lines longer than a block and than a piece, and a
  // CR LF cut between two pieces.
  std::string data;
  for (int i = 0; i < 20000; ++i) {
    data += "line " + std::to_string(i);
    data += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
    if (i % 997 == 0) data += std::string(70000, 'L') + '\0' + "\r\n";
  }
  for (size_t cut : {size_t{65535}, size_t{65536}, size_t{65537}}) {
    std::string text = data.substr(0, cut - 1) + "\r\n" + data.substr(cut - 1);
    for (uint16_t block : {uint16_t{100}, uint16_t{16384}})
      EXPECT_EQ(ReadAllFromSource(text, block), ReadAll(text, false)) << cut << " " << block;
  }
}

TEST(LineStream, ASourceReadInPiecesStartsAgainOnReset) {
  std::string text = std::string(100000, 'a') + "\r\n";
  for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i) + "\r\n";
  const std::vector<std::string> expected = ReadAll(text);
  TMemoryStream source;
  source.WriteString(text);
  TLineStream stream;
  stream.ReadFrom(source);
  EXPECT_EQ(stream.SourceSize(), static_cast<int64_t>(text.size()));
  std::vector<std::string> lines;
  for (std::string line = stream.ReadLine(); !stream.EndOfStream; line = stream.ReadLine()) {
    lines.push_back(line);
    source.SetPosition(3);  // others may move the source between two reads
  }
  EXPECT_EQ(lines, expected);
  stream.Reset();
  EXPECT_EQ(stream.ReadLine(), expected[0]);
  EXPECT_EQ(stream.ReadLine(), "line 0");
}

TEST(LineStream, ASourceThatEndsBeforeItsSizeIsAReadError) {
  TShrinkingSource source(std::string(1000, 'x') + "\r\n", 200000);
  TLineStream stream;
  stream.ReadFrom(source);
  EXPECT_THROW(stream.ReadLine(), EReadError);
}

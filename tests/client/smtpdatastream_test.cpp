// The SMTP view of the mail data: dot-stuffing, CR LF line breaks, progress in file bytes.
#include "mail/client/smtpdatastream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::string Transform(const std::string& text, int64_t chunk) {
  TMemoryStream source;
  source.WriteString(text);
  TSmtpDataStream data(source);
  std::string out;
  std::string buffer(static_cast<size_t>(chunk), '\0');
  for (;;) {
    int64_t n = data.Read(buffer.data(), chunk);
    out.append(buffer.data(), static_cast<size_t>(n));
    if (n < chunk) break;
  }
  EXPECT_EQ(data.Position(), static_cast<int64_t>(text.size()));
  return out;
}

// What a server undoes (RFC 5321 4.5.2): a leading "." of a line is dropped.
std::string Unstuff(const std::string& wire) {
  std::string text;
  bool line_start = true;
  for (size_t i = 0; i < wire.size(); ++i) {
    if (line_start && wire[i] == '.') {
      line_start = false;
      continue;
    }
    text += wire[i];
    line_start = wire[i] == '\n';
  }
  return text;
}

// The reference: every line break as CR LF.
std::string Normalise(const std::string& text) {
  std::string normalised;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      normalised += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      normalised += "\r\n";
    } else {
      normalised += text[i];
    }
  }
  return normalised;
}

void ExpectSurvivesUnstuffing(const std::string& text, int64_t chunk) {
  std::string wire = Transform(text, chunk);
  EXPECT_EQ(wire.find("\r\n.\r\n"), std::string::npos);
  EXPECT_NE(wire.rfind(".\r\n", 0), 0u);
  EXPECT_EQ(Unstuff(wire), Normalise(text));
}

}  // namespace

TEST(SmtpDataStream, StuffsDotsAndNormalisesLineBreaks) {
  struct Case {
    std::string text;
    std::string wire;
  };
  const Case cases[] = {
      {"", ""},
      {"plain\r\n", "plain\r\n"},
      {".\r\n", "..\r\n"},
      {".hidden\r\nnot.first\r\n..two\r\n", "..hidden\r\nnot.first\r\n...two\r\n"},
      {"lone lf\nlone cr\rnext", "lone lf\r\nlone cr\r\nnext"},
      {"a\r\n.\r\nb", "a\r\n..\r\nb"},
      {"\r\n.\r\n", "\r\n..\r\n"},  // the end-of-data line inside the text
      {"x\n.\n", "x\r\n..\r\n"},    // the same with bare LFs: cannot end the data
      {"x\r.\r", "x\r\n..\r\n"},    // and with bare CRs
      {"end with cr\r", "end with cr\r\n"},
      {"\r\r\n", "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    for (int64_t chunk : {1, 2, 3, 2047}) {
      EXPECT_EQ(Transform(c.text, chunk), c.wire) << "text: " << c.text << " chunk " << chunk;
    }
  }
}

TEST(SmtpDataStream, RandomTextSurvivesAServerThatUnstuffs) {
  std::mt19937 random(7);
  const char alphabet[] = {'.', '.', '\r', '\n', 'a', 'b', ' '};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    int length = static_cast<int>(random() % 300);
    for (int i = 0; i < length; ++i) text += alphabet[random() % sizeof alphabet];
    SCOPED_TRACE(text);
    ExpectSurvivesUnstuffing(text, 1 + static_cast<int64_t>(random() % 50));
  }
}

// Long CR LF lines with the odd stray break and leading dot, over several of the stream's
// source blocks, so line breaks and dots also fall on the blocks' edges.
TEST(SmtpDataStream, LongTextAcrossSourceBlocks) {
  std::mt19937 random(11);
  const char* const ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
  std::string text;
  while (text.size() < 600 * 1024) {
    if (random() % 4 == 0) text += '.';
    text.append(random() % 120, 'x');
    text += ends[random() % 5];
  }
  for (int64_t chunk : {2047, 65536, 100000}) ExpectSurvivesUnstuffing(text, chunk);
}

// The text as it must go out: its line breaks as CR LF, then a "." doubled at every line start.
std::string Wire(const std::string& text) {
  const std::string normalised = Normalise(text);
  std::string wire;
  bool line_start = true;
  for (char c : normalised) {
    if (line_start && c == '.') wire += '.';
    wire += c;
    line_start = c == '\n';
  }
  return wire;
}

// Text that mostly goes out unchanged (CR LF lines), with one thing that needs changing put at
// every place of the first few 32-byte steps of a scan, and next to a line break that spans
// two steps.
TEST(SmtpDataStream, EachChangeAtEveryPlaceOfALongUnchangedText) {
  const std::string changes[] = {"\n", "\r", "\r\r\n", "\n.", "\r\n.", "\r\n.\r\n", "\n\n"};
  std::string clean;
  for (int line = 0; clean.size() < 400; ++line) clean += "line " + std::to_string(line) + "\r\n";
  for (const std::string& change : changes) {
    for (size_t place = 0; place < 160; ++place) {
      std::string text = clean;
      text.insert(place, change);
      SCOPED_TRACE(testing::Message()
                   << "change " << testing::PrintToString(change) << " at " << place);
      for (int64_t chunk : {100, 65536}) ASSERT_EQ(Transform(text, chunk), Wire(text));
    }
  }
}

TEST(SmtpDataStream, ProgressCountsTheFileBytes) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += ".line\n";  // every line grows by two bytes on the wire
  TMemoryStream source;
  source.WriteString(text);
  TSmtpDataStream data(source);
  EXPECT_EQ(data.Size(), static_cast<int64_t>(text.size()));
  char chunk[2047];
  int64_t last_position = 0;
  for (;;) {
    int64_t n = data.Read(chunk, sizeof chunk);
    EXPECT_GE(data.Position(), last_position);
    EXPECT_LE(data.Position(), data.Size());
    last_position = data.Position();
    if (n < static_cast<int64_t>(sizeof chunk)) break;
  }
  EXPECT_EQ(last_position, static_cast<int64_t>(text.size()));
  data.SetPosition(0);
  EXPECT_EQ(data.Position(), 0);
  EXPECT_EQ(data.Read(chunk, 2), 2);
  EXPECT_EQ(std::string(chunk, 2), "..");
}

// Header text with 8-bit bytes goes out as RFC 2047 encoded words in the message's character set:
// the lines the encoder writes for names, the subject and custom fields, their folding, and our
// own decoder reading the text back; ASCII and ISO-2022-JP text stay as they were written before.
#include <gtest/gtest.h>

#include "codecs/headerwords.h"
#include "mime/encoder_testing.h"

namespace {

using enctest::EncoderTest;
using enctest::Text;

using enctest::HeaderLines;

// Finds raw 8-bit bytes left in a written line; the folding test allows none, as each should have
// gone into an encoded word.
bool HoldsEightBitBytes(const std::string& text) {
  // Taken as unsigned char: where plain char is signed, \xe9 would be -23 and the comparison with
  // 128 could not succeed.
  for (unsigned char c : text)
    if (c >= 128) return true;
  return false;
}

// Only the words that hold 8-bit bytes are encoded, and neighbours among them share one encoded
// word: both halves of the sender's name go into one, with the blank as an underscore, while Hans,
// bien and au lait stay plain. The comma after M\xfcller is encoded as =2C with its word, so it
// cannot be read as the end of an address.
TEST_F(EncoderTest, Latin1NamesSubjectAndFieldsAreEncodedWords) {
  auto message = NewMessage();
  message->CharSet = csISO8859;
  message->Sender()->Name = "Jos\xe9 M\xfcller";
  message->Recipients()->Items(0)->Name = "M\xfcller, Hans";
  // The literal is split because a hexadecimal escape takes every hex digit that follows it: \xe9e
  // would be read as one escape.
  message->Recipients()->Add("r@example.org",
                             "Ren\xe9"
                             "e");
  message->Subject = "Re: caf\xe9 au lait";
  message->Headers()->Add("X-Note: tr\xe8s bien");
  // No blank follows the colon here, yet one is written. In Q the value would take seven
  // characters, =E9t=E9, against four in Base64, 6XTp, and the B form is expected.
  message->Headers()->Add("X-Tight:\xe9t\xe9");
  message->Headers()->Add("X-Plain: stays as it is");
  message->Body()->Add("x");
  std::string text = enctest::Write(*message);
  EXPECT_EQ(text.substr(0, text.find("Mime-Version")),
            Text({"From:     =?iso-8859-1?Q?Jos=E9_M=FCller?= <john@example.com>",
                  std::string("Date: ") + enctest::kDate, "Message-ID: <test@example.com>",
                  "To:       =?iso-8859-1?Q?M=FCller=2C?= Hans <jane@example.org>,",
                  "          =?iso-8859-1?Q?Ren=E9e?= <r@example.org>",
                  "X-Note: =?iso-8859-1?Q?tr=E8s?= bien", "X-Tight: =?iso-8859-1?B?6XTp?=",
                  "X-Plain: stays as it is", "Subject: Re: =?iso-8859-1?Q?caf=E9?= au lait"}));
}

TEST_F(EncoderTest, EightBitTextOfAUsAsciiMessageIsUtf8OrLatin1) {
  auto message = NewMessage();
  // Q would need nine characters, Ren=C3=A9, and Base64 needs eight, so the B form is expected
  // here; for the subject it is six in Q against eight, and the Q form is expected.
  message->Sender()->Name = "Ren\xc3\xa9";  // UTF-8
  message->Subject = "caf\xe9";             // no UTF-8: taken as ISO-8859-1
  std::vector<std::string> lines = HeaderLines(enctest::Write(*message));
  EXPECT_EQ(lines[0], "From:     =?utf-8?B?UmVuw6k=?= <john@example.com>");
  EXPECT_EQ(lines[4], "Subject: =?iso-8859-1?Q?caf=E9?=");
}

TEST_F(EncoderTest, LongEightBitTextIsFoldedAtBlanks) {
  auto message = NewMessage();
  message->CharSet = csISO8859;
  std::string subject;
  // Twelve pieces of 14 or 15 bytes and the closing word make 173 bytes, more than two lines can
  // hold, with blanks at which to fold.
  for (int i = 0; i < 12; ++i)
    subject +=
        "cr\xe8me br\xfbl\xe9"
        "e " +
        std::to_string(i) + " ";
  subject += "fin";
  message->Subject = subject;
  message->Sender()->Name =
      std::string(40, '\xe9') + " " + std::string(40, 'n') + " " + std::string(40, '\xe8');
  // A custom field may come already folded: an entry that starts with a blank continues the one
  // before it.
  message->Headers()->Add("X-Folded: first \xe9");
  message->Headers()->Add(" second \xe8 line");
  std::vector<std::string> lines = HeaderLines(enctest::Write(*message));
  // Unfolded, the header block has nine fields, and X-Folded brings one continuation line of its
  // own, so more than ten lines means that the encoder folded too.
  ASSERT_GT(lines.size(), 10u);
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 78u) << line;
    EXPECT_FALSE(HoldsEightBitBytes(line)) << line;
  }
  EXPECT_TRUE(lines[1].starts_with(" ")) << lines[1];  // the From field goes on
}

TEST_F(EncoderTest, AHugeEightBitFieldIsFoldedWhole) {
  auto message = NewMessage();
  message->CharSet = csISO8859;
  std::string value;
  while (value.size() < 300000)
    value +=
        "caf\xe9 cr\xe8me-br\xfbl\xe9"
        "e tr\xe8s bien ";
  message->Headers()->Add("X-Huge: " + value);
  const std::string text = enctest::Write(*message);
  std::vector<std::string> lines = HeaderLines(text);
  size_t folded = 0;
  for (const std::string& line : lines) {
    ASSERT_LE(line.size(), 78u);
    if (line.starts_with(" ")) ++folded;
  }
  // The encoded value is no shorter than the 300000 bytes given, and a line holds at most 78
  // characters, so fewer than 3846 continuation lines would mean that text was lost.
  EXPECT_GT(folded, 300000u / 78);
}

TEST_F(EncoderTest, AnAddressOfToOrCcKeepsItsLine) {
  // Each continuation line of an address header is an address of its own to readers of this
  // layout: a long name stays on its line, in words of at most 75 characters.
  auto message = NewMessage();
  // The 60 bytes make 80 Base64 characters, which do not fit one word of 75, so the name takes at
  // least two words.
  const std::string name = std::string(60, '\xe9') + " x";
  message->Recipients()->Items(0)->Name = name;
  message->CC()->Add("c@example.org", name);
  std::vector<std::string> lines = HeaderLines(enctest::Write(*message));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_TRUE(lines[3].starts_with("To:       =?iso-8859-1?B?")) << lines[3];
  EXPECT_TRUE(lines[3].ends_with("?= x <jane@example.org>")) << lines[3];
  EXPECT_TRUE(lines[4].starts_with("CC:       =?iso-8859-1?B?")) << lines[4];
  EXPECT_GT(lines[3].size(), 78u);
  TkvMessage read(nullptr);
  TMemoryStream text;
  text.WriteString(enctest::Write(*message));
  read.LoadFromStream(text);
  // A name folded onto a second line would be read as a second address, so the count shows that
  // the line held together.
  ASSERT_EQ(read.Recipients()->Count(), 1);
  EXPECT_EQ(read.Recipients()->Items(0)->Name.str(), name);
  ASSERT_EQ(read.CC()->Count(), 1);
  EXPECT_EQ(read.CC()->Items(0)->Name.str(), name);
}

TEST_F(EncoderTest, OurDecoderReadsTheEncodedTextBack) {
  struct Case {
    TCharSet CharSet;
    std::string Name;
    std::string Subject;
    std::string Note;
  };
  // Among the cases are a comma and parentheses that must not act as address syntax, two blanks in
  // a row, words long enough to need splitting, and a lone \xff that is no UTF-8.
  const Case cases[] = {
      {csISO8859, "Jos\xe9 M\xfcller", "Re: caf\xe9 au lait", "tr\xe8s bien"},
      {csISO8859, "M\xfcller, Hans (work)", "\xe9t\xe9  \xe0 la plage", "a \xe9 b \xe9 c"},
      {csUSASCII, "Ren\xc3\xa9 \xe2\x98\x83", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xff"},
      {csISO8859, std::string(20, '\xe9') + " " + std::string(20, '\xe8'),
       "Caf\xe9 cr\xe8me br\xfbl\xe9"
       "e " +
           std::string(30, 'x') + " \xe9",
       "x \xe9 y"},
  };
  for (const Case& c : cases) {
    auto message = NewMessage();
    message->CharSet = c.CharSet;
    message->Sender()->Name = c.Name;
    message->Recipients()->Items(0)->Name = c.Name;
    message->Subject = c.Subject;
    message->Headers()->Add("X-Note: " + c.Note);
    message->Body()->Add("x");
    TMemoryStream text;
    message->SaveToStream(text);
    TkvMessage read(nullptr);
    text.SetPosition(0);
    read.LoadFromStream(text);
    EXPECT_EQ(read.Sender()->Name.str(), c.Name);
    ASSERT_EQ(read.Recipients()->Count(), 1) << text.DataString();
    EXPECT_EQ(read.Recipients()->Items(0)->Name.str(), c.Name);
    EXPECT_EQ(read.Subject.str(), c.Subject);
    EXPECT_EQ(GetHeaderValue(*read.Headers(), "X-Note"), c.Note);
  }
}

TEST_F(EncoderTest, AsciiAndIso2022jpTextStayAsTheyWere) {
  auto message = NewMessage();
  message->CharSet = csISO2022jp;
  const std::string jis = "\x1b$B$3$s\x1b(B";
  message->Sender()->Name = jis;
  message->Subject = "Plain " + jis;  // an escape further on: unchanged
  message->Headers()->Add("X-Jis: " + jis);
  std::vector<std::string> lines = HeaderLines(enctest::Write(*message));
  EXPECT_EQ(lines[0], "From:     =?ISO-2022-JP?B?GyRCJDMkcxsoQg==?= <john@example.com>");
  EXPECT_EQ(lines[4], "X-Jis: " + jis);
  EXPECT_EQ(lines[5], "Subject: Plain " + jis);
}

TEST_F(EncoderTest, AnIso2022jpSubjectAfterALineBreakIsStillOneWord) {
  // The line break goes (it could start a header line of its own); what stays begins with ESC
  // and is written as the one ISO-2022-JP word, 8-bit bytes and all, never raw.
  auto message = NewMessage();
  message->CharSet = csISO2022jp;
  message->Subject = std::string("\n\x1b$B$3\x1b(B \xff");
  const std::string text = enctest::Write(*message);
  std::vector<std::string> lines = HeaderLines(text);
  EXPECT_EQ(lines[4], "Subject: " + EncodeHeaderWord(std::string("\x1b$B$3\x1b(B \xff")));
  for (const std::string& line : lines)
    for (char c : line) EXPECT_LT(static_cast<unsigned char>(c), 128) << line;
}

}  // namespace

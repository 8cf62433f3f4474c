// The encoder's rules beyond the layouts: transparent dot lines, the required Date and
// Message-ID, header text that cannot break its header block, the custom header lines, the
// errors raised before writing, the boundaries, and encoding large texts in runs.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "codecs/quotedprintable.h"
#include "common/exceptions.h"
#include "mime/encoder_support.h"
#include "mime/encoder_testing.h"

namespace {

using enctest::EncoderTest;
using enctest::Text;

using enctest::HeaderLines;

// Doubling a leading dot belongs to the SMTP transfer, not to the message text, so the encoder
// writes such lines unchanged, and the Body too is left as it was.
TEST_F(EncoderTest, DotLinesAreWrittenAsTheyAre) {
  auto message = NewMessage();
  message->Body()->SetText(".\r\n.x\r\n..\r\nend\r\n.");
  std::string text = enctest::Write(*message);
  EXPECT_NE(text.find("\r\n\r\n.\r\n.x\r\n..\r\nend\r\n.\r\n"), std::string::npos) << text;
  EXPECT_EQ(message->Body()->Lines(), (std::vector<std::string>{".", ".x", "..", "end", "."}));
}

TEST_F(EncoderTest, WriteLineStopsAtNul) {
  auto message = NewMessage();
  TMemoryStream out;
  TkvMessageEncoder encoder(message.get());
  encoder.Stream = &out;
  encoder.WriteLine(std::string("ab\0cd", 5));
  encoder.WriteLine("");
  encoder.WriteLine(".");
  EXPECT_EQ(out.DataString(), "ab\r\n\r\n.\r\n");
}

// Header names are compared without regard to case. Since both fields are present, neither is
// generated: To follows From directly, and the given lines keep their own spelling, after the
// addresses.
TEST_F(EncoderTest, DateAndMessageIdUnlessTheHeadersHoldThem) {
  auto message = NewMessage();
  message->Headers()->Add("date: Tue, 03 Jan 2006 10:00:00 +0100");
  message->Headers()->Add("MESSAGE-ID: <own@example.com>");
  std::vector<std::string> lines = HeaderLines(enctest::Write(*message));
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "From:     John Doe <john@example.com>", "To:       Jane Roe <jane@example.org>",
          "date: Tue, 03 Jan 2006 10:00:00 +0100", "MESSAGE-ID: <own@example.com>",
          "Subject: Hello", "Mime-Version: 1.0", "Content-Type: text/plain; charset=\"us-ascii\"",
          "Content-Transfer-Encoding: 7bit"}));
}

// Runs without the fixture, whose fixed date and Message-ID would hide the generated ones. The
// domain of the id comes from the sender's address with the stray > left out, and two messages
// written one after the other must get different ids.
TEST(EncoderClock, GeneratedDateAndMessageId) {
  TkvMessage message(nullptr);
  message.Sender()->Address = "john@Example.COM>";
  std::string first = enctest::Write(message);
  std::string second = enctest::Write(message);
  std::regex date(
      R"(\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d [+-]\d{4}\r\n)");
  std::regex id(R"(\r\nMessage-ID: <([0-9a-z]+\.[0-9a-f]{16})@Example\.COM>\r\n)");
  // The matches refer into the searched strings, so first and second have to outlive them; a
  // temporary passed to regex_search would not do.
  std::smatch first_id, second_id;
  EXPECT_TRUE(std::regex_search(first, date)) << first;
  ASSERT_TRUE(std::regex_search(first, first_id, id)) << first;
  ASSERT_TRUE(std::regex_search(second, second_id, id)) << second;
  EXPECT_NE(first_id[1], second_id[1]);
}

// The second argument is the offset from UTC in minutes and moves the printed time as well: -930
// is 15 hours 30 minutes back, so 15:04:05 on Monday becomes 23:34:05 on Sunday, with -1530 after
// it.
TEST(EncoderClock, MessageDateFormat) {
  EXPECT_EQ(FormatMessageDate(0, 0), "Thu, 01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(FormatMessageDate(1136214245, 0), "Mon, 02 Jan 2006 15:04:05 +0000");
  EXPECT_EQ(FormatMessageDate(1136214245, 120), "Mon, 02 Jan 2006 17:04:05 +0200");
  EXPECT_EQ(FormatMessageDate(1136214245, -930), "Sun, 01 Jan 2006 23:34:05 -1530");
}

TEST_F(EncoderTest, LineBreaksInHeaderTextStartNoHeaderLine) {
  auto message = NewMessage();
  message->Sender()->Name = "John\r\nBcc: evil@example.net";
  message->Sender()->Address = "john@example.com\r\n";
  message->Recipients()->Items(0)->Name = "Jane\n Roe";
  message->Recipients()->Add("x@example.org\rTo: y@example.net", "X");
  message->Subject = "Hi\r\n\r\nbody text";
  message->Headers()->Add("X-Note: a\r\nBcc: evil@example.net");
  // Custom lines that are empty or only a break are skipped: written out, they would be the blank
  // line that ends the header, and the fields after them would become body text.
  message->Headers()->Add("\r\n");
  message->Headers()->Add("");
  message->Headers()->Add(std::string("X-Nul: a\0b", 10));
  message->Body()->Add("Body");
  std::string text = enctest::Write(*message);
  std::vector<std::string> lines = HeaderLines(text);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "From:     \"John Bcc: evil@example.net\" <john@example.com>",
                       std::string("Date: ") + enctest::kDate, "Message-ID: <test@example.com>",
                       "To:       Jane Roe <jane@example.org>,",
                       "          X <x@example.orgTo: y@example.net>",
                       "X-Note: a Bcc: evil@example.net", "X-Nul: ab", "Subject: Hi body text",
                       "Mime-Version: 1.0", "Content-Type: text/plain; charset=\"us-ascii\"",
                       "Content-Transfer-Encoding: 7bit"}));
  EXPECT_NE(text.find("\r\n\r\nBody\r\n"), std::string::npos);
}

// A run of breaks and the blanks next to it becomes one blank, or nothing at either end of the
// text. A NUL goes without leaving a blank.
TEST(EncoderHeaderText, WithoutLineBreaks) {
  EXPECT_EQ(WithoutLineBreaks("a\r\nb"), "a b");
  EXPECT_EQ(WithoutLineBreaks("a\r\n b"), "a b");
  EXPECT_EQ(WithoutLineBreaks("a \n\n\rb"), "a b");
  EXPECT_EQ(WithoutLineBreaks("\r\na\r\n"), "a");
  EXPECT_EQ(WithoutLineBreaks(std::string("a\0b", 3)), "ab");
  EXPECT_EQ(WithoutLineBreaks(""), "");
}

struct NameCase {
  std::string Name;
  std::string Written;
};

// Test names show the name with its unprintable bytes as hexadecimal escapes.
void PrintTo(const NameCase& c, std::ostream* os) {
  for (unsigned char ch : c.Name) {
    // A backslash is escaped too, so that it cannot be mistaken for the start of an escape. For
    // \xe9 the two halves are 14 and 9, printed as e and 9; the unsigned type keeps the index from
    // being negative.
    if (ch >= 32 && ch < 127 && ch != '\\') {
      *os << ch;
    } else {
      *os << "\\x"
          << "0123456789abcdef"[ch >> 4] << "0123456789abcdef"[ch & 15];
    }
  }
}

class EncoderNameTest : public EncoderTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(EncoderNameTest, DisplayNameInTo) {
  auto message = NewMessage();
  message->Recipients()->Items(0)->Name = GetParam().Name;
  std::vector<std::string> lines = HeaderLines(enctest::Write(*message));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3], "To:       " + GetParam().Written + " <jane@example.org>");
}

// The expected form depends on what the name holds: a dot, comma, bracket or @ calls for quotes; a
// name with its quotes in pairs stays; a single quote is escaped, and a backslash is doubled so
// that it cannot escape the closing quote. A name with 8-bit bytes becomes an encoded word and
// gets no quotes, even with a comma and a dot in it.
INSTANTIATE_TEST_SUITE_P(
    Names, EncoderNameTest,
    ::testing::Values(
        NameCase{"Jane Roe", "Jane Roe"}, NameCase{"", ""}, NameCase{"J. Smith", "\"J. Smith\""},
        NameCase{"\"Jane Roe\"", "\"Jane Roe\""}, NameCase{"Jane \"JR\" Roe", "Jane \"JR\" Roe"},
        NameCase{"Roe, Jane", "\"Roe, Jane\""}, NameCase{"Jane <boss>", "\"Jane <boss>\""},
        NameCase{"Jane (work)", "\"Jane (work)\""}, NameCase{"a\"b", "\"a\\\"b\""},
        NameCase{"J. Smith\\", "\"J. Smith\\\\\""},
        NameCase{"jane@example.org", "\"jane@example.org\""},
        // 8-bit text that is no UTF-8, in a US-ASCII message.
        NameCase{"Ren\xe9", "=?iso-8859-1?Q?Ren=E9?="},
        NameCase{"Ren\xc3\xa9, J.", "=?utf-8?B?UmVuw6ksIEou?="}));

// Text that stays ASCII tokens in its header (newsgroup names, media types) and how it is
// written: no encoded word may stand there (RFC 5536 section 3.1.4, RFC 2045 section 5.1), so
// control bytes but tab and 8-bit bytes are dropped, and line breaks go as everywhere else.
struct TokenCase {
  std::string Given;
  std::string Written;
};

void PrintTo(const TokenCase& c, std::ostream* os) {
  PrintTo(NameCase{c.Given, c.Written}, os);
}

class EncoderTokenTest : public EncoderTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(EncoderTokenTest, Newsgroups) {
  TkvArticle article(nullptr);
  article.Sender()->Address = "js@example.org";
  article.NewsGroups = GetParam().Given;
  std::vector<std::string> lines = HeaderLines(enctest::Write(article));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3], "Newsgroups: " + GetParam().Written);
}

TEST_P(EncoderTokenTest, AttachmentContentType) {
  auto message = NewMessage();
  enctest::Attach(*message, "a.bin", "x")->ContentType = GetParam().Given;
  std::vector<std::string> lines = HeaderLines(enctest::Write(*message));
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[6], "Content-Type: " + GetParam().Written + "; name=\"a.bin\"");
}

// Of an escape sequence only the ESC is dropped, so $B stays. The byte \001 is written in octal
// because a hexadecimal escape would also take the A after it.
INSTANTIATE_TEST_SUITE_P(
    Tokens, EncoderTokenTest,
    ::testing::Values(
        // The two fuzzer findings: a lone 8-bit byte, and 8-bit and control bytes in a type.
        TokenCase{"\a\xbf", ""}, TokenCase{"D\xa0\001Ai^", "DAi^"},
        TokenCase{"comp.mail\xe9.misc", "comp.mail.misc"}, TokenCase{"a/b\x1b$B\x7f", "a/b$B"},
        TokenCase{"a\r\nb\xff", "a b"}));

TEST_F(EncoderTest, LongNamesAreNeverCut) {
  auto message = NewMessage();
  std::string name = std::string(250, 'n') + ".x";
  message->Sender()->Name = name;
  message->Recipients()->Items(0)->Name = name;
  message->ReturnReceipt = true;
  std::vector<std::string> lines = HeaderLines(enctest::Write(*message));
  EXPECT_EQ(lines[0], "From:     \"" + name + "\" <john@example.com>");
  EXPECT_EQ(lines[3], "To:       \"" + name + "\" <jane@example.org>");
}

// The first line of a standard field is removed with its continuation lines, whatever its case,
// because the encoder writes its own: here subject, To and Content-Type. A second Subject counts
// as a custom line and stays. The first four written lines are From, Date, Message-ID and To,
// hence the offset.
TEST_F(EncoderTest, StandardHeadersAreRemovedOnceAndCustomLinesKept) {
  auto message = NewMessage();
  message->Headers()->SetText(
      "subject: old\r\n continued\r\nX-Mailer: test\r\nSubject: second\r\nTo: old@example.org\r\n"
      "Content-Type: text/html;\r\n\tcharset=x\r\nX-Last: 1");
  std::vector<std::string> lines = HeaderLines(enctest::Write(*message));
  std::vector<std::string> custom(lines.begin() + 4, lines.end());
  EXPECT_EQ(custom, (std::vector<std::string>{"X-Mailer: test", "Subject: second", "X-Last: 1",
                                              "Subject: Hello", "Mime-Version: 1.0",
                                              "Content-Type: text/plain; charset=\"us-ascii\"",
                                              "Content-Transfer-Encoding: 7bit"}));
  // The removal is done on the message's own Headers and lasts after the write.
  EXPECT_EQ(message->Headers()->Lines(),
            (std::vector<std::string>{"X-Mailer: test", "Subject: second", "X-Last: 1"}));
}

TEST_F(EncoderTest, ContentTypeWithoutAttachmentRaisesBeforeWriting) {
  for (const char* type :
       {"application/octet-stream", "multipart/mixed", "multipart/alternative"}) {
    auto message = NewMessage();
    message->Body()->Add("text");
    message->SetContentType(type);
    TMemoryStream out;
    try {
      message->SaveToStream(out);
      ADD_FAILURE() << type << " was written";
    } catch (const EMessageError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("The content type \"") + type +
                                               "\" needs an attachment, and the message has none");
    }
    // The check has to come before the first header line, so that a refused message leaves no
    // partial text in the stream.
    EXPECT_EQ(out.Size(), 0);
  }
}

TEST_F(EncoderTest, UnknownTransferEncodingRaisesBeforeWriting) {
  auto message = NewMessage();
  enctest::Attach(*message, "a.bin", "x")->TransferEncoding = static_cast<TTransferEncoding>(7);
  TMemoryStream out;
  EXPECT_THROW(message->SaveToStream(out), EMessageError);
  EXPECT_EQ(out.Size(), 0);
}

TEST_F(EncoderTest, LoneHtmlFileWithoutBodyIsWrittenNotDropped) {
  auto message = NewMessage();
  // Only the special body name makes an HTML file the message text; this one keeps its name and
  // disposition, though it is the lone attachment and is quoted-printable too.
  enctest::Attach(*message, "page.html", "<p>x</p>\r\n");
  std::string text = enctest::Write(*message);
  EXPECT_NE(
      text.find(Text({"Content-Type: text/html; name=\"page.html\"",
                      "Content-Transfer-Encoding: Quoted-Printable",
                      "Content-Disposition: attachment; filename=\"page.html\"", "", "<p>x</p>"})),
      std::string::npos)
      << text;
}

TEST_F(EncoderTest, TextIsWrittenFromTheStartOfTheStream) {
  auto message = NewMessage();
  TMemoryStream out;
  // The message is shorter than 5000 bytes, so it overwrites the front and the rest of the filler
  // stays behind it. A caller that reuses a stream has to clear it first to get the message alone.
  out.WriteString(std::string(5000, 'z'));
  message->SaveToStream(out);
  std::string text = out.DataString();
  EXPECT_EQ(text.substr(0, 5), "From:");
  EXPECT_EQ(text.size(), 5000u);  // nothing is truncated
}

// A stream that takes a few bytes and then refuses more.
class FullStream : public TMemoryStream {
 public:
  int64_t Write(const void* buffer, int64_t count) override {
    // A write that would pass 100 bytes stores nothing and returns 0, with no exception: the
    // EWriteError expected below has to come from a check of the returned count. The From, To and
    // Message-ID lines alone take 110 bytes, so the limit is met within the header.
    if (Size() + count > 100) return 0;
    return TMemoryStream::Write(buffer, count);
  }
};

TEST_F(EncoderTest, AShortWriteIsAnError) {
  auto message = NewMessage();
  message->Body()->Add("text");
  FullStream out;
  EXPECT_THROW(message->SaveToStream(out), EWriteError);
}

TEST(EncoderBoundary, EightDigitsWithoutNine) {
  TkvMessage message(nullptr);
  TkvMessageEncoder encoder(&message);
  for (int i = 0; i < 20; ++i) {
    std::string boundary = encoder.MakeBoundary();
    EXPECT_TRUE(std::regex_match(boundary, std::regex("[0-8]{8}"))) << boundary;
  }
}

TEST(EncoderBoundary, SameClockTickGivesTheSameBoundary) {
  // Sources is static and shared by the encoders, so both see the same tick here. It has to be put
  // back at the end, or tests that run later could get the frozen clock.
  TkvCustomEncoder::Sources.MillisecondsOfDay = [] { return 4711u; };
  TkvMessage message(nullptr);
  TkvMessageEncoder first(&message);
  TkvMessageEncoder second(&message);
  EXPECT_EQ(first.MakeBoundary(), second.MakeBoundary());
  TkvCustomEncoder::Sources = TkvEncoderSources{};
}

TEST(EncoderBoundary, NestedBoundaryDiffersWithinOneClockTick) {
  TRegistry::SetMimeTypesFile(kvtest::DataPath("encoder/mime.types"));
  TkvCustomEncoder::Sources.MillisecondsOfDay = [] { return 4711u; };
  TkvMessage message(nullptr);
  message.Sender()->Address = "a@example.org";
  message.Body()->Add("text");
  enctest::Attach(message, "_alt.1", "alt\r\n");
  enctest::Attach(message, "doc.doc", "doc");
  std::string text = enctest::Write(message);
  // Restored before the first ASSERT, which on failure returns from the test and would skip the
  // cleanup.
  TkvCustomEncoder::Sources = TkvEncoderSources{};
  TRegistry::SetMimeTypesFile("");
  std::smatch outer, inner;
  ASSERT_TRUE(std::regex_search(
      text, outer, std::regex("Content-Type: multipart/mixed; boundary=\"([0-8]{8})\"")));
  ASSERT_TRUE(std::regex_search(
      text, inner, std::regex("Content-Type:  multipart/alternative; boundary=\"([0-8]{8})\"")));
  EXPECT_NE(outer[1], inner[1]);
  EXPECT_NE(text.find("\r\n--" + inner[1].str() + "--\r\n\r\n--" + outer[1].str() + "\r\n"),
            std::string::npos);
}

// Random text with every kind of line break, empty lines, blanks at line ends, high bytes and
// (unless it is to be loaded into a string list, where a NUL ends the text) NUL bytes.
std::string RandomText(std::mt19937& random, size_t size, bool nul = true) {
  // Ten pieces, one for each pick below 10, so about a quarter of the picks add a break, a blank
  // or another special byte, and the rest add runs of one character.
  const std::string pieces[] = {
      "\r\n", "\r", "\n", "\n\r", "\r\r",
      " ",    "\t", "=",  "\xe9", nul ? std::string("\0", 1) : std::string("x")};
  std::string text;
  while (text.size() < size) {
    int pick = static_cast<int>(random() % 40);
    if (pick < 10) {
      text += pieces[pick];
    } else {
      text.append(1 + random() % 20, static_cast<char>('a' + pick - 10));
    }
  }
  return text;
}

// The quoted-printable lines of Bytes as the codec encodes one stream.
std::vector<std::string> CodecLines(const std::string& bytes) {
  TMemoryStream stream;
  stream.WriteString(bytes);
  TStringList lines;
  TQuotedPrintable codec(&stream, &lines);
  codec.Encode();
  return lines.Lines();
}

TEST(EncoderRuns, BytesEncodedInRunsGiveTheLinesOfTheWhole) {
  std::mt19937 random(20240601);
  int rounds_cut = 0;
  for (int round = 0; round < 40; ++round) {
    std::string bytes = RandomText(random, 200 + random() % 3000);
    std::vector<std::string> whole = CodecLines(bytes);
    // The run size decides where the work is cut and must not change the lines: a cut that split a
    // CRLF or hid a blank at a line end would show as a difference from the whole.
    for (size_t run : {1u, 7u, 64u, 500u}) {
      TStringList work;
      std::vector<std::string> pieces;
      int runs = 0;
      EncodeBytesQuotedPrintable(
          bytes, work,
          [&](TStringList& lines) {
            ++runs;
            pieces.insert(pieces.end(), lines.Lines().begin(), lines.Lines().end());
          },
          run);
      ASSERT_EQ(pieces, whole) << "round " << round << ", runs of " << run;
      // Counts the rounds in which runs of 1 really cut the text. Were everything encoded in one
      // run, the comparison would pass without testing any seam, so more than 30 of the 40 are
      // required.
      if (run == 1 && runs > 1) ++rounds_cut;
    }
  }
  EXPECT_GT(rounds_cut, 30);
}

TEST(EncoderRuns, BodyLinesEncodedInRunsGiveTheLinesOfTheWhole) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    TStringList body;
    body.SetText(RandomText(random, 2000, false));
    body.Add(std::string("nul\0byte", 8));
    // Lines that carry a break of their own, as an application may put them into a Body.
    body.Insert(static_cast<int>(random() % body.Count()), "x\r");
    body.Insert(static_cast<int>(random() % body.Count()), "\ny");
    body.Insert(static_cast<int>(random() % body.Count()), "");
    const std::vector<std::string>& lines = body.Lines();
    std::vector<std::string> whole = CodecLines(Text(lines));
    for (size_t run : {1u, 30u, 400u}) {
      TStringList pieces;
      // Runs are half-open, from first up to last, and each starts where the one before ended.
      // BodyRunEnd must move forward by a line at least, even when the run size is 1, or this loop
      // would not end.
      for (int first = 0; first < body.Count();) {
        int last = BodyRunEnd(lines, first, run);
        ASSERT_GT(last, first);
        EncodeLinesQuotedPrintable(lines, first, last, pieces);
        first = last;
      }
      ASSERT_EQ(pieces.Lines(), whole) << "round " << round << ", runs of " << run;
    }
  }
}

TEST_F(EncoderTest, LargeQuotedPrintableBodyIsTheCodecsEncodingOfTheBody) {
  auto message = NewMessage();
  message->CharSet = csISO8859;
  std::mt19937 random(99);
  // One and a half times the chunk size, so the Body does not fit one chunk and the seam between
  // two is covered.
  message->Body()->SetText(RandomText(random, 3 * kBodyChunkBytes / 2, false));
  message->Body()->Add("tail\r");
  std::string expected = Text(CodecLines(Text(message->Body()->Lines())));
  std::string text = enctest::Write(*message);
  ASSERT_GT(expected.size(), kBodyChunkBytes);
  EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), expected);
}

TEST_F(EncoderTest, WrittenLinesWritesEachLineAtOnceAndKeepsNone) {
  auto message = NewMessage();
  TMemoryStream out;
  TkvMessageEncoder encoder(message.get());
  encoder.Stream = &out;
  // A list that keeps no text: Add writes the line to the encoder's stream at once, and Count only
  // counts. Calls that would need a stored line raise EListError and write nothing.
  WrittenLines lines(encoder);
  lines.Add("first");
  EXPECT_EQ(out.DataString(), "first\r\n");
  lines.Add("");
  lines.Add(std::string("cut\0off", 7));  // as every line of the encoder: up to its NUL
  EXPECT_EQ(out.DataString(), "first\r\n\r\ncut\r\n");
  EXPECT_EQ(lines.Count(), 3);
  EXPECT_THROW(lines.Get(0), EListError);
  EXPECT_THROW(lines.Put(2, "x"), EListError);
  EXPECT_THROW(lines.Insert(0, "x"), EListError);
  EXPECT_THROW(lines.Delete(0), EListError);
  EXPECT_EQ(out.DataString(), "first\r\n\r\ncut\r\n");
}

TEST_F(EncoderTest, TextPartIsTheBodyAsPrepareBodyLinesGivesIt) {
  // Whatever its transfer encoding, the text part goes out as PrepareBodyLines makes the Body,
  // runs of it beyond the size the encoder works in included.
  std::mt19937 random(5);
  const std::string latin = RandomText(random, 3 * kBodyChunkBytes / 2, false);
  std::string japanese;
  for (int i = 0; i < 30000; ++i) japanese += std::to_string(i) + " \xe6\x97\xa5\xe6\x9c\xac\r\n";
  struct Case {
    TCharSet CharSet;
    std::string Body;
    TkvCustomEncoder::TextTransfer Transfer;
  };
  // The cases cover the ways a transfer is chosen: short ASCII lines stay 7bit, a line of 300
  // ASCII bytes or scattered 8-bit bytes take quoted-printable, and text with nine 8-bit bytes in
  // each short line takes Base64, since quoted-printable would triple those bytes.
  const std::vector<Case> cases = {
      {csUSASCII, "short\r\n.\r\n\r\nlines", TkvCustomEncoder::TextTransfer::kSevenBit},
      {csUSASCII, std::string(300, 'a') + "\r\nb",
       TkvCustomEncoder::TextTransfer::kQuotedPrintable},
      {csISO8859, latin, TkvCustomEncoder::TextTransfer::kQuotedPrintable},
      {csUTF8,
       "Gr\xc3\xbc\xc3\x9f"
       "e\r\n" +
           latin,
       TkvCustomEncoder::TextTransfer::kQuotedPrintable},
      {csUTF8, japanese, TkvCustomEncoder::TextTransfer::kBase64},
  };
  for (const Case& c : cases) {
    auto message = NewMessage();
    message->CharSet = c.CharSet;
    message->Body()->SetText(c.Body);
    TkvMessageEncoder preparing(message.get());
    ASSERT_EQ(preparing.TextPartTransfer(), c.Transfer) << c.Body.substr(0, 40);
    // Lines is created and deleted by the test, and set to null before the encoder goes out of
    // scope so that it keeps no dangling pointer.
    preparing.Lines = new TStringList;
    preparing.PrepareBodyLines();
    const std::string expected = Text(preparing.Lines->Lines());
    delete preparing.Lines;
    preparing.Lines = nullptr;
    const std::string text = enctest::Write(*message);
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both large texts on a
    // failure.
    EXPECT_TRUE(text.substr(text.find("\r\n\r\n") + 4) == expected) << c.Body.substr(0, 40);
  }
}

// The name starts after the last slash, backslash or colon, so it is empty when the path ends in
// one.
TEST(EncoderFileName, FileNamePart) {
  EXPECT_EQ(FileNamePart("C:\\dir\\file.txt"), "file.txt");
  EXPECT_EQ(FileNamePart("C:file.txt"), "file.txt");
  EXPECT_EQ(FileNamePart("/home/me/file.txt"), "file.txt");
  EXPECT_EQ(FileNamePart("file.txt"), "file.txt");
  EXPECT_EQ(FileNamePart("dir/"), "");
}

TEST_F(EncoderTest, PrepareBodyLinesGivesTheBodyAsItIsWritten) {
  auto message = NewMessage();
  message->Body()->SetText("caf\xe9\r\n\r\nx = y \r\n.");
  std::vector<std::string> written;
  for (TCharSet charset : {csUSASCII, csISO8859}) {
    message->CharSet = charset;
    TkvMessageEncoder encoder(message.get());
    encoder.Lines = new TStringList;
    encoder.PrepareBodyLines();
    written = encoder.Lines->Lines();
    encoder.PrepareBodyLines(1, 3);
    std::vector<std::string> part = encoder.Lines->Lines();
    delete encoder.Lines;
    encoder.Lines = nullptr;
    if (charset == csUSASCII) {
      EXPECT_EQ(written, (std::vector<std::string>{"caf\xe9", "", "x = y ", "."}));
      EXPECT_EQ(part, (std::vector<std::string>{"", "x = y "}));
    } else {
      EXPECT_EQ(written, (std::vector<std::string>{"caf=E9", "", "x =3D y=20", "."}));
      EXPECT_EQ(part, (std::vector<std::string>{"", "x =3D y=20"}));
    }
  }
}

}  // namespace

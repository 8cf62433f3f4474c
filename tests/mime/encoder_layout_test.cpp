// The encoder's text for each kind of message, compared whole with the boundaries, the date and
// the Message-ID fixed.
#include <gtest/gtest.h>

#include "codecs/base64.h"
#include "common/exceptions.h"
#include "mime/encoder_testing.h"

namespace {

using enctest::EncoderTest;
using enctest::Text;

// The last, empty entry becomes the blank line that ends the header block, so a test can append
// its body lines directly. It fits messages whose text is US-ASCII with short lines.
const std::string kPlainTextHeaders =
    Text({"Mime-Version: 1.0", "Content-Type: text/plain; charset=\"us-ascii\"",
          "Content-Transfer-Encoding: 7bit", ""});

TEST_F(EncoderTest, PlainTextMessage) {
  auto message = NewMessage();
  message->Body()->Add("Line one");
  message->Body()->Add("Line two");
  EXPECT_EQ(enctest::Write(*message),
            Head() + Text({"Subject: Hello"}) + kPlainTextHeaders + Text({"Line one", "Line two"}));
}

// The whole text is compared, so the BCC recipient is checked as well: that address must not
// appear in the header. Further To recipients go on lines of their own, indented to the ten
// columns that the padded field name takes.
TEST_F(EncoderTest, ThreeRecipientsContinueTheToHeader) {
  auto message = NewMessage();
  message->Recipients()->Add("two@example.org", "Two");
  message->Recipients()->Add("three@example.org", "Three");
  // An empty name still leaves its separating blank: CC: is padded to ten columns, and the
  // eleventh character is the blank that stands between name and address.
  message->CC()->Add("copy@example.org", "");
  message->BCC()->Add("hidden@example.org", "Hidden");
  message->Body()->Add("x");
  EXPECT_EQ(enctest::Write(*message),
            Text({"From:     John Doe <john@example.com>", std::string("Date: ") + enctest::kDate,
                  "Message-ID: <test@example.com>", "To:       Jane Roe <jane@example.org>,",
                  "          Two <two@example.org>,", "          Three <three@example.org>",
                  "CC:        <copy@example.org>", "Subject: Hello"}) +
                kPlainTextHeaders + Text({"x"}));
}

// A dot makes a name need quotes, but a name that already holds a closed pair of quotes is left as
// it is, so nothing is quoted twice.
TEST_F(EncoderTest, NamesWithADotAreQuotedOnce) {
  auto message = NewMessage();
  message->Recipients()->Clear();
  message->Recipients()->Add("js@example.org", "J. Smith");
  message->Recipients()->Add("jq@example.org", "Joe \"J.\" Q");
  // An empty subject gives no Subject line at all; Mime-Version follows the last address directly.
  message->Subject = "";
  std::string text = enctest::Write(*message);
  EXPECT_NE(text.find("\r\nTo:       \"J. Smith\" <js@example.org>,\r\n"
                      "          Joe \"J.\" Q <jq@example.org>\r\nMime-Version"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Subject"), std::string::npos);
}

TEST_F(EncoderTest, SenderWithoutName) {
  auto message = NewMessage();
  message->Sender()->Name = "";
  EXPECT_EQ(enctest::Write(*message).substr(0, 31), "From:      <john@example.com>\r\n");
}

// One priority setting and the header lines it adds. Lines is full text with its line breaks, or
// empty, and is expected between the address lines and Subject.
struct PriorityCase {
  TPriority Priority;
  bool ReturnReceipt;
  std::string Lines;
};

void PrintTo(const PriorityCase& c, std::ostream* os) {
  *os << "priority " << static_cast<int>(c.Priority) << (c.ReturnReceipt ? " with receipt" : "");
}

class EncoderPriorityTest : public EncoderTest,
                            public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(EncoderPriorityTest, PriorityAndReceiptLines) {
  auto message = NewMessage();
  message->Priority = GetParam().Priority;
  message->ReturnReceipt = GetParam().ReturnReceipt;
  EXPECT_EQ(enctest::Write(*message),
            Head() + GetParam().Lines + Text({"Subject: Hello"}) + kPlainTextHeaders);
}

// ptNormal writes no line, ptLow is written as 5 and ptHigh as 1. The receipt line names the
// sender's address and comes before X-Priority.
INSTANTIATE_TEST_SUITE_P(Priorities, EncoderPriorityTest,
                         ::testing::Values(PriorityCase{ptNormal, false, ""},
                                           PriorityCase{ptLow, false, Text({"X-Priority: 5"})},
                                           PriorityCase{ptHigh, false, Text({"X-Priority: 1"})},
                                           PriorityCase{
                                               ptHigh, true,
                                               Text({"Return-Receipt-To: <john@example.com>",
                                                     "X-Priority: 1"})}));

TEST_F(EncoderTest, LineOf255KeepsSevenBit) {
  auto message = NewMessage();
  message->Body()->Add(std::string(255, 'a'));
  EXPECT_EQ(enctest::Write(*message),
            Head() + Text({"Subject: Hello"}) + kPlainTextHeaders + Text({std::string(255, 'a')}));
}

// One line over 255 bytes changes the encoding of the whole text, though its bytes are ASCII. The
// encoded lines hold 65 characters and a soft break, so the 256 letters come out as 65 + 65 + 65 +
// 61. The short line looks the same either way, and ISO-2022-JP, also a 7-bit charset, follows the
// same rule.
TEST_F(EncoderTest, LineOf256MakesTheTextQuotedPrintable) {
  for (TCharSet charset : {csUSASCII, csISO2022jp}) {
    auto message = NewMessage();
    message->CharSet = charset;
    message->Body()->Add("short");
    message->Body()->Add(std::string(256, 'a'));
    std::string label = charset == csUSASCII ? "us-ascii" : "iso-2022-jp";
    std::string a65(65, 'a');
    EXPECT_EQ(enctest::Write(*message),
              Head() + Text({"Subject: Hello", "Mime-Version: 1.0",
                             "Content-Type: text/plain; charset=\"" + label + "\"",
                             "Content-Transfer-Encoding: quoted-printable", "", "short", a65 + "=",
                             a65 + "=", a65 + "=", std::string(61, 'a')}));
  }
}

TEST_F(EncoderTest, Latin1TextIsQuotedPrintable) {
  auto message = NewMessage();
  message->CharSet = csISO8859;
  message->Subject = "caf\xe9";
  // Three rules of the encoding in one line: the 8-bit byte becomes =E9, the equals sign =3D, and
  // the blank at the line end =20, since blanks there may be lost in transport.
  message->Body()->Add("caf\xe9 = 1 ");
  EXPECT_EQ(enctest::Write(*message),
            Head() + Text({"Subject: =?iso-8859-1?Q?caf=E9?=", "Mime-Version: 1.0",
                           "Content-Type: text/plain; charset=\"iso-8859-1\"",
                           "Content-Transfer-Encoding: quoted-printable", "", "caf=E9 =3D 1=20"}));
}

TEST_F(EncoderTest, Iso2022jpNamesAndSubjectBecomeEncodedWords) {
  auto message = NewMessage();
  message->CharSet = csISO2022jp;
  std::string japanese = "\x1b$B$3$s$K$A$O\x1b(B";  // "konnichiwa" in ISO-2022-JP
  message->Sender()->Name = japanese;
  message->Recipients()->Items(0)->Name = japanese;
  message->Subject = japanese;
  // Base64 of the whole string with its escape sequences: 16 bytes, two escapes of three and ten
  // for the characters, give 24 characters. The charset label is in capitals here, while
  // Content-Type writes it in lower case.
  std::string word = "=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=";
  std::string text = enctest::Write(*message);
  EXPECT_EQ(text.substr(0, text.find("Mime-Version")),
            Text({"From:     " + word + " <john@example.com>",
                  std::string("Date: ") + enctest::kDate, "Message-ID: <test@example.com>",
                  "To:       " + word + " <jane@example.org>", "Subject: " + word}));
}

// With this encoding the header stops at Subject: no MIME lines are written, and the ISO-2022-JP
// subject keeps its escape bytes instead of becoming an encoded word. The attachment follows the
// text as a uuencoded block.
TEST_F(EncoderTest, UUMessageHasNoMimeLinesAndRawNames) {
  auto message = NewMessage();
  message->Encoding = meUU;
  message->CharSet = csISO2022jp;
  message->Subject = "\x1b$B$3$s\x1b(B";
  message->Body()->Add("See the file.");
  // The 90 bytes fill two lines of 45, whose length character is M (32 + 45 = 77). Of the path
  // only data.bin is written.
  enctest::Attach(*message, "C:\\files\\data.bin", enctest::CountingBytes(90));
  EXPECT_EQ(
      enctest::Write(*message),
      Head() + Text({"Subject: \x1b$B$3$s\x1b(B", "", "See the file.", "", "begin 600 data.bin",
                     R"uu(M``$"`P0%!@<("0H+#`T.#Q`1$A,4%187&!D:&QP='A\@(2(C)"4F)R@I*BLL)uu",
                     R"uu(M+2XO,#$R,S0U-C<X.3H[/#T^/T!!0D-$149'2$E*2TQ-3D]045)35%565UA9)uu", "`",
                     "`", "end"}));
}

// A Body and one ordinary attachment make two parts of a multipart/mixed. A blank line goes before
// every boundary line, and the last boundary carries the closing dashes. The fixture hands out
// 11111111 as the first boundary.
TEST_F(EncoderTest, MultipartMixedWithOneBase64Attachment) {
  auto message = NewMessage();
  message->Body()->Add("Hello,");
  message->Body()->Add("the file follows.");
  enctest::Attach(*message, "/home/john/digits.bin", "0123456789");
  EXPECT_EQ(enctest::Write(*message),
            Head() + Text({"Subject: Hello",
                           "Mime-Version: 1.0",
                           "Content-Type: multipart/mixed; boundary=\"11111111\"",
                           "",
                           "This is a multipart message in MIME format",
                           "",
                           "--11111111",
                           "Content-Type: text/plain; charset=\"us-ascii\"",
                           "Content-Transfer-Encoding: 7bit",
                           "",
                           "Hello,",
                           "the file follows.",
                           "",
                           "--11111111",
                           "Content-Type: application/octet-stream; name=\"digits.bin\"",
                           "Content-Transfer-Encoding: Base64",
                           "Content-Disposition: attachment; filename=\"digits.bin\"",
                           "",
                           "MDEyMzQ1Njc4OQ==",
                           "",
                           "--11111111--"}));
}

// An attachment named _alt.1 is treated as another form of the text: Body and it form a
// multipart/alternative inside the multipart/mixed, and report.doc stays beside it. The outer
// boundary is taken first, the inner one second, and the inner part is closed before the outer
// goes on. The alternatives carry neither a name nor a Content-Disposition.
TEST_F(EncoderTest, AlternativeNestedInMixed) {
  auto message = NewMessage();
  message->Body()->Add("Plain text.");
  TkvAttItem* html = enctest::Attach(*message, "_alt.1", "<p>Rich</p>\r\n");
  html->ContentType = "text/html";
  html->TransferEncoding = teQuotedPrintable;
  enctest::Attach(*message, "report.doc", "DOC");
  EXPECT_EQ(enctest::Write(*message),
            Head() + Text({"Subject: Hello",
                           "Mime-Version: 1.0",
                           "Content-Type: multipart/mixed; boundary=\"11111111\"",
                           "",
                           "This is a multipart message in MIME format",
                           "",
                           "--11111111",
                           "Content-Type:  multipart/alternative; boundary=\"22222222\"",
                           "Content-Transfer-Encoding: 7bit",
                           "",
                           "--22222222",
                           "Content-Type: text/plain; charset=\"us-ascii\"",
                           "Content-Transfer-Encoding: 7bit",
                           "",
                           "Plain text.",
                           "",
                           "--22222222",
                           "Content-Type: text/html",
                           "Content-Transfer-Encoding: Quoted-Printable",
                           "",
                           "<p>Rich</p>",
                           "",
                           "--22222222--",
                           "",
                           "--11111111",
                           "Content-Type: application/msword; name=\"report.doc\"",
                           "Content-Transfer-Encoding: Base64",
                           "Content-Disposition: attachment; filename=\"report.doc\"",
                           "",
                           "RE9D",
                           "",
                           "--11111111--"}));
}

TEST_F(EncoderTest, MultipartAlternativeParts) {
  auto message = NewMessage();
  // The name is matched whatever its case. With no Body and no other attachment there is no outer
  // multipart/mixed: the alternatives are the message's own parts.
  TkvAttItem* plain = enctest::Attach(*message, "_ALT.0", "Text\r\n");
  plain->ContentType = "text/plain";
  plain->TransferEncoding = te7Bit;
  TkvAttItem* html = enctest::Attach(*message, "_alt.1", "<b>Text</b>\r\n");
  html->ContentType = "text/html";
  html->TransferEncoding = te7Bit;
  EXPECT_EQ(
      enctest::Write(*message),
      Head() + Text({"Subject: Hello", "Mime-Version: 1.0",
                     "Content-Type: multipart/alternative; boundary=\"11111111\"", "",
                     "This is a multipart message in MIME format", "", "--11111111",
                     "Content-Type: text/plain", "Content-Transfer-Encoding: 7bit", "", "Text", "",
                     "--11111111", "Content-Type: text/html", "Content-Transfer-Encoding: 7bit", "",
                     "<b>Text</b>", "", "--11111111--"}));
}

// The data lines of one attachment, as WriteAttachmentData writes them.
std::string DataLines(TTransferEncoding encoding, const std::string& bytes) {
  // Drives one step of the encoder alone: the item is never added to the message, and
  // WriteAttachmentData gets it directly. Stream has to be set first, as it is where the lines go.
  TkvMessage message(nullptr);
  TkvAttItem item;
  item.TransferEncoding = encoding;
  item.Data->WriteString(bytes);
  TMemoryStream out;
  TkvMessageEncoder encoder(&message);
  encoder.Stream = &out;
  encoder.WriteAttachmentData(item);
  return out.DataString();
}

// 57 bytes make a full line of 76 characters, so 100 bytes split into 57 and 43. Data that ends
// exactly on a full line is followed by an empty one, and empty data gives just that empty line.
TEST(EncoderAttachmentData, Base64Lines) {
  EXPECT_EQ(
      DataLines(teBase64, enctest::CountingBytes(57)),
      Text({"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4", ""}));
  EXPECT_EQ(DataLines(teBase64, enctest::CountingBytes(100)),
            Text({"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4",
                  "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiYw=="}));
  EXPECT_EQ(DataLines(teBase64, ""), Text({""}));
  // Whole lines go out in blocks: sizes on and around a block's edge give the same lines as
  // one encoding of 57 bytes a line.
  for (size_t size : {57u * 840, 57u * 840 + 1, 57u * 840 * 2 + 56, 57u * 2000}) {
    std::string bytes;
    for (size_t i = 0; i < size; ++i) bytes += static_cast<char>(i * 7 % 251);
    std::string expected, line;
    size_t at = 0;
    // The loop runs while at <= size: for 57 * 840 = 47880 bytes the last pass starts at 47880,
    // encodes an empty rest and adds the empty closing line. substr allows a start equal to the
    // size but throws beyond it, so the bound may not be loosened.
    do {
      Base64Encode(std::string_view(bytes).substr(at, 57), line, kShortTextMax);
      expected += line + "\r\n";
      at += 57;
    } while (at <= bytes.size());
    EXPECT_EQ(DataLines(teBase64, bytes), expected) << size;
  }
}

// CRLF, a lone LF and a lone CR each end a line and are written as CRLF. A line of one dot is not
// doubled, and empty data gives no line, unlike Base64.
TEST(EncoderAttachmentData, SevenBitLinesAreVerbatimDotsIncluded) {
  EXPECT_EQ(DataLines(te7Bit, "one\r\n.\r\n.two\nthree\rfour\n"),
            Text({"one", ".", ".two", "three", "four"}));
  EXPECT_EQ(DataLines(te7Bit, ""), "");
}

TEST(EncoderAttachmentData, SevenBitDataTheLinesCannotCarryIsQuotedPrintable) {
  // A NUL byte, an 8-bit byte, a line over 998 bytes, no line break at the end.
  EXPECT_EQ(DataLines(te7Bit, std::string("four\0five\r\n", 11)), Text({"four=00five"}));
  EXPECT_EQ(DataLines(te7Bit, "caf\xe9\n"), Text({"caf=E9"}));
  // 998 bytes still go out verbatim; one more and the data is quoted-printable, whose first line
  // is 65 letters, the soft break sign and the line break, 68 in all.
  EXPECT_EQ(DataLines(te7Bit, std::string(998, 'x') + "\n"), Text({std::string(998, 'x')}));
  EXPECT_EQ(DataLines(te7Bit, std::string(999, 'x') + "\n").substr(0, 68),
            std::string(65, 'x') + "=\r\n");
  // The soft break after b tells a reader that the data has no line break at its end.
  EXPECT_EQ(DataLines(te7Bit, "a\nb"), Text({"a", "b="}));
}

TEST_F(EncoderTest, SevenBitTextPartsSayHowTheyAreWritten) {
  // A text the 7bit lines cannot carry is labelled quoted-printable; a message/rfc822 part
  // (which RFC 2046 allows in no other encoding) stays verbatim and says 8bit when it has
  // 8-bit bytes.
  auto message = NewMessage();
  message->Body()->Add("Two files.");
  TkvAttItem* text = enctest::Attach(*message, "note.txt", "caf\xe9\n");
  // The item asks for 7bit, but the header must describe what is written, so the data has to be
  // looked at before its Content-Transfer-Encoding line goes out.
  text->TransferEncoding = te7Bit;
  enctest::Attach(*message, "inner.eml", "Subject: caf\xe9\r\n\r\nx\r\n");
  std::string written = enctest::Write(*message);
  EXPECT_NE(written.find(
                Text({"Content-Type: text/plain; name=\"note.txt\"",
                      "Content-Transfer-Encoding: Quoted-Printable",
                      "Content-Disposition: attachment; filename=\"note.txt\"", "", "caf=E9", ""})),
            std::string::npos)
      << written;
  EXPECT_NE(written.find(Text({"Content-Type: message/rfc822; name=\"inner.eml\"",
                               "Content-Transfer-Encoding: 8bit",
                               "Content-Disposition: attachment; filename=\"inner.eml\"", "",
                               "Subject: caf\xe9", "", "x", ""})),
            std::string::npos)
      << written;
}

TEST(EncoderAttachmentData, QuotedPrintableLines) {
  EXPECT_EQ(DataLines(teQuotedPrintable, "a=b\r\ncaf\xe9\r\n"), Text({"a=3Db", "caf=E9"}));
  EXPECT_EQ(DataLines(teQuotedPrintable, ""), "");
  // Every line break is one, blank lines stay, and an open end ends with a soft break.
  EXPECT_EQ(DataLines(teQuotedPrintable, "a\n\nb\n"), Text({"a", "", "b"}));
  EXPECT_EQ(DataLines(teQuotedPrintable, "a\r\rb"), Text({"a", "", "b="}));
}

// For a size that is a multiple of 45, zero included, two zero-length lines come before end. The
// three empty strings at the front are the end of the last header line, the blank line after the
// header, and the empty line that sets the block off.
TEST_F(EncoderTest, UUBlockOfAMultipleOf45EndsWithTwoEmptyLines) {
  auto message = NewMessage();
  message->Encoding = meUU;
  enctest::Attach(*message, "empty.bin", "");
  std::string text = enctest::Write(*message);
  EXPECT_EQ(text.substr(text.find("\r\n\r\n")),
            Text({"", "", "", "begin 600 empty.bin", "`", "`", "end"}));
}

// With no Body text, a lone attachment needs no multipart: its own headers stand in the message
// header and its data is the body.
TEST_F(EncoderTest, SingleAttachmentIsTheBody) {
  auto message = NewMessage();
  enctest::Attach(*message, "scan.pdf", "%PDF");
  EXPECT_EQ(
      enctest::Write(*message),
      Head() + Text({"Subject: Hello", "Mime-Version: 1.0",
                     "Content-Type: application/pdf; name=\"scan.pdf\"",
                     "Content-Transfer-Encoding: Base64",
                     "Content-Disposition: attachment; filename=\"scan.pdf\"", "", "JVBERg=="}));
}

// The name _htmbody.htm marks the message text itself, so it is written without name or
// disposition. The match ignores the path and the case of the name.
TEST_F(EncoderTest, LoneHtmlBodyAttachmentCarriesTheText) {
  for (const char* name : {"_htmbody.htm", "C:\\tmp\\_HTMBODY.HTM"}) {
    auto message = NewMessage();
    enctest::Attach(*message, name, "<p>caf\xe9</p>\r\n");
    EXPECT_EQ(enctest::Write(*message),
              Head() + Text({"Subject: Hello", "Mime-Version: 1.0", "Content-Type: text/html",
                             "Content-Transfer-Encoding: Quoted-Printable", "", "<p>caf=E9</p>"}));
  }
}

TEST_F(EncoderTest, LoneRtfBodyAttachmentCarriesTheText) {
  auto message = NewMessage();
  enctest::Attach(*message, "_rtfbody.rtf", "{\\rtf1 x}\r\n");
  EXPECT_EQ(enctest::Write(*message),
            Head() + Text({"Subject: Hello", "Mime-Version: 1.0", "Content-Type: text/rtf",
                           "Content-Transfer-Encoding: Quoted-Printable", "", "{\\rtf1 x}"}));
}

TEST_F(EncoderTest, FormattedBodyIsReplacedByItsEncoding) {
  struct Case {
    TCharSet CharSet;
    std::string Type;
    std::string Label;
  };
  // The media type is written in lower case, and US-ASCII gets no charset parameter while the
  // other two charsets do.
  for (const Case& c :
       {Case{csUSASCII, "TEXT/HTML", "Content-Type: text/html"},
        Case{csISO8859, "text/rtf", "Content-Type: text/rtf; charset=\"iso-8859-1\""},
        Case{csISO2022jp, "text/html", "Content-Type: text/html; charset=\"iso-2022-jp\""}}) {
    auto message = NewMessage();
    message->CharSet = c.CharSet;
    message->SetContentType(c.Type);
    message->Body()->Add("<p>a=b</p>");
    std::string subject = "Subject: Hello";
    std::string text = enctest::Write(*message);
    EXPECT_EQ(text.substr(text.find(subject)),
              Text({subject, "Mime-Version: 1.0", c.Label,
                    "Content-Transfer-Encoding: quoted-printable", "", "<p>a=3Db</p>"}));
    // Writing changes the message: the Body afterwards holds the encoded lines, so its original
    // text can no longer be read from it.
    EXPECT_EQ(message->Body()->Lines(), std::vector<std::string>{"<p>a=3Db</p>"});
  }
}

// An article differs from a mail message: a name with a dot is not quoted, Newsgroups takes the
// place of To, and Subject is followed by two blanks. Path and Message-ID come from the custom
// lines, so no Message-ID is generated.
TEST_F(EncoderTest, ArticleHeaders) {
  TkvArticle article(nullptr);
  article.Sender()->Name = "J. Smith";
  article.Sender()->Address = "js@example.org";
  article.NewsGroups = "comp.mail.misc";
  article.Subject = "News";
  article.Headers()->Add("Path: a!b");
  article.Headers()->Add("Message-ID: <1@example.org>");
  article.Headers()->Add("From: old <old@example.org>");
  article.Body()->Add("Text");
  EXPECT_EQ(enctest::Write(article),
            Text({"From:     J. Smith <js@example.org>", std::string("Date: ") + enctest::kDate,
                  "Newsgroups: comp.mail.misc", "Path: a!b", "Message-ID: <1@example.org>",
                  "Subject:  News"}) +
                kPlainTextHeaders + Text({"Text"}));
  // The old From line was removed from the article's own Headers, as From is written from Sender.
  EXPECT_EQ(article.Headers()->Count(), 2);
}

TEST_F(EncoderTest, ArticleWithoutNewsgroupsStillWritesTheLine) {
  TkvArticle article(nullptr);
  article.Sender()->Address = "js@example.org";
  std::string text = enctest::Write(article);
  EXPECT_NE(text.find("\r\nNewsgroups: \r\n"), std::string::npos) << text;
}

using enctest::EncoderTest;
using enctest::Text;

TEST_F(EncoderTest, ArticleNamesAreEncodedNotQuoted) {
  TkvArticle article(nullptr);
  article.CharSet = csISO2022jp;
  article.Sender()->Name = "\x1b$B$3$s$K$A$O\x1b(B";
  article.Sender()->Address = "k@example.jp";
  article.NewsGroups = "fj.test";
  article.Subject = "\x1b$B$3$s$K$A$O\x1b(B";
  std::string word = "=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=";
  std::string text = enctest::Write(article);
  EXPECT_EQ(text.substr(0, text.find("Mime-Version")),
            Text({"From:     " + word + " <k@example.jp>", std::string("Date: ") + enctest::kDate,
                  "Message-ID: <test@example.jp>", "Newsgroups: fj.test", "Subject:  " + word}));
}

}  // namespace

// The decoder core: copying the input, header blocks and their errors, the header fields a
// message and an article take, the class check, and the recovery that keeps a message readable.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codecs/base64.h"
#include "common/exceptions.h"
#include "decoder_testing.h"
#include "mime/decoder.h"

namespace {

using namespace std::string_literals;
using dectest::Base64Body;
using dectest::Load;

// Decodes small handwritten messages and articles and compares the exact fields, body lines,
// attachments and error texts. Most tests go through Load or LoadInto; those that need a certain
// stream position, read mode or single decoding step build a decoder over a memory stream, set its
// Message and then call it. Two outcomes of an error are kept apart throughout: one in the
// message's own headers, or a target of the wrong class, is thrown to the caller, while one found
// later leaves recovery lines in the body and the input as the last attachment.
class DecoderCoreTest : public dectest::DecoderTest {};

// A std::string rather than a literal, so that the tests can join it with + between pieces of a
// message.
const std::string kEndMarkerLine(4, static_cast<char>(0xFF));

TEST_F(DecoderCoreTest, CopiesTheWholeSourceFromItsStartAndLeavesItAtItsEnd) {
  TMemoryStream source;
  source.WriteString("From: ann@example.com\r\n\r\nbody\r\n");
  // Position 10 lies inside the sender's address. A copy made from there would start with
  // "example.com" and lose the From field.
  source.SetPosition(10);
  TkvMessage message(nullptr);
  TkvMessageDecoder decoder(source);
  // Checked before Decode: the constructor alone has already read the source to its end, and
  // decoding works on the decoder's own Stream.
  EXPECT_EQ(source.Position(), source.Size());
  EXPECT_EQ(decoder.Stream->DataString(), source.DataString());
  decoder.Message = &message;
  decoder.Decode();
  EXPECT_EQ(message.Sender()->Address.str(), "ann@example.com");
  EXPECT_EQ(dectest::BodyOf(message), std::vector<std::string>{"body"});
}

TEST_F(DecoderCoreTest, HeaderBlockEndsAtTheEmptyLineWhichIsNotStored) {
  TMemoryStream source;
  source.WriteString("A: 1\r\nB: 2\r\n folded\r\n\r\nC: body\r\n");
  TkvMessageDecoder decoder(source);
  TkvHeaders headers;
  // ReadHeaders replaces what the list holds, so this line must be gone afterwards.
  headers.Add("left over");
  decoder.ReadHeaders(headers);
  // The folded line stays a line of its own with its leading space; nothing is joined at this
  // stage.
  EXPECT_EQ(headers.Lines(), (std::vector<std::string>{"A: 1", "B: 2", " folded"}));
  // The stream is left right after the empty line. The body line looks like a header field, which
  // shows that the empty line alone ended the block.
  EXPECT_EQ(decoder.Stream->ReadLine(), "C: body");
}

// A data line that reads like the end marker cannot end a header block silently.
TEST_F(DecoderCoreTest, EndMarkerLineInTheMessageHeadersReachesTheCaller) {
  TkvMessage message(nullptr);
  try {
    dectest::LoadInto(message,
                      "From: ann@example.com\r\n" + kEndMarkerLine + "\r\nTo: b@x\r\n\r\nbody\r\n");
    FAIL() << "no exception";
  } catch (const EMessageParserError& e) {
    EXPECT_STREQ(e.what(), "Unable to retrieve headers");
  }
  // No recovery takes place for the message's own header block: the body stays empty and the input
  // is not attached.
  EXPECT_EQ(message.Body()->Count(), 0);
  EXPECT_EQ(message.Attachments()->Count(), 0);
}

TEST_F(DecoderCoreTest, EndMarkerLineInAPartHeaderBlockIsRecovered) {
  std::string input =
      "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" +
      kEndMarkerLine + "\r\n\r\ntext\r\n--b--\r\n";
  auto message = Load(input);
  // The same marker inside a part is handled differently from one in the message headers: Load
  // returns, and the body is nothing but the recovery lines, as no text had been decoded yet.
  EXPECT_EQ(dectest::BodyOf(*message), dectest::RecoveryLines("Unable to retrieve headers"));
  ASSERT_EQ(message->Attachments()->Count(), 1);
  EXPECT_EQ(dectest::DataOf(*message->Attachments()->Items(0)), input);
}

TEST_F(DecoderCoreTest, EndMarkerLineInABodyIsData) {
  auto message = Load("From: a@x\r\n\r\nbefore\r\n" + kEndMarkerLine + "\r\nafter\r\n");
  EXPECT_EQ(dectest::BodyOf(*message),
            (std::vector<std::string>{"before", kEndMarkerLine, "after"}));
}

TEST_F(DecoderCoreTest, MimeVersionCountsWhen10StandsAnywhereInIt) {
  auto message = Load(
      "From: a@x\r\nMIME-Version: 1.0 (produced by a mailer)\r\nContent-Type: text/plain; "
      "name=\"n.txt\"\r\n\r\n"
      "data\r\n");
  // The named text part becoming an attachment is the sign that the header counted; otherwise its
  // line would be in the body.
  EXPECT_EQ(message->Body()->Count(), 0);
  ASSERT_EQ(message->Attachments()->Count(), 1);
  EXPECT_EQ(message->Attachments()->Items(0)->FileName.str(), "n.txt");
}

TEST_F(DecoderCoreTest, RecoveryKeepsTheInputByteForByte) {
  // Every kind of line break, a NUL and high bytes: the stored message is the input itself.
  std::string input =
      "From: a@x\r\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"q\"\r\r\n"
      "pre\ramble\x00 with a NUL\r\n\xe9\xff\r\n\x00"s;
  // The s suffix on the last literal applies to the whole joined string, so both NULs are in the
  // input, the one at the very end included.
  auto message = Load(input);
  // No line of the input is the delimiter --q, so the search for the first part runs to the end of
  // the input.
  EXPECT_EQ(dectest::BodyOf(*message), dectest::RecoveryLines("Cannot find boundary"));
  ASSERT_EQ(message->Attachments()->Count(), 1);
  const TkvAttItem& original = *message->Attachments()->Items(0);
  EXPECT_EQ(original.FileName.str(), "original.eml");
  EXPECT_EQ(original.ContentType.str(), "message/rfc822");
  // The encoding says 7 bit even though the data holds the bytes 0xE9 and 0xFF; the raw input is
  // stored without being encoded.
  EXPECT_EQ(original.TransferEncoding, te7Bit);
  EXPECT_EQ(dectest::DataOf(original), input);
}

TEST_F(DecoderCoreTest, RecoveryKeepsAttachmentsReadBeforeTheError) {
  auto message = Load(
      "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
      "boundary=b\r\n\r\n--b\r\n\r\ntext\r\n"
      "--b\r\nContent-Type: application/octet-stream; name=ok.bin\r\nContent-Transfer-Encoding: "
      "base64\r\n\r\n"
      "QUJD\r\n--b\r\nContent-Type: application/octet-stream; name=bad.bin\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nQU JD\r\n--b--\r\n");
  // The first part was decoded before the error, so its text stays and the recovery lines follow
  // it.
  std::vector<std::string> expected = {"text"};
  for (const std::string& line : dectest::RecoveryLines("Invalid Character"))
    expected.push_back(line);
  EXPECT_EQ(dectest::BodyOf(*message), expected);
  // The space in "QU JD" ends the second attachment. The count of two shows that no half-filled
  // bad.bin is left behind: just ok.bin and the kept input.
  ASSERT_EQ(message->Attachments()->Count(), 2);
  EXPECT_EQ(message->Attachments()->Items(0)->FileName.str(), "ok.bin");
  EXPECT_EQ(dectest::DataOf(*message->Attachments()->Items(0)), "ABC");
  EXPECT_EQ(message->Attachments()->Items(1)->FileName.str(), "original.eml");
}

TEST_F(DecoderCoreTest, UUBlockErrorsBecomeTheAttachmentError) {
  // The second data line repeats the first with lower-case letters, which lie outside the uuencode
  // alphabet, so the block fails after one good line.
  auto message = Load("From: a@x\r\n\r\ntext\r\nbegin 644 a.bin\r\n#0V%T\r\n#0v%t\r\n`\r\nend\r\n");
  std::vector<std::string> expected = {"text"};
  for (const std::string& line : dectest::RecoveryLines("Error decoding the attachment"))
    expected.push_back(line);
  EXPECT_EQ(dectest::BodyOf(*message), expected);
  // The bytes from the good line are dropped together with a.bin.
  ASSERT_EQ(message->Attachments()->Count(), 1);
  EXPECT_EQ(message->Attachments()->Items(0)->FileName.str(), "original.eml");
}

// Text bodies of many lines, read straight from the line stream's blocks (several of them, and
// 64 KiB pieces of the input): each transfer encoding gives the text lines, and a UU block after
// thousands of quoted-printable lines makes the body the plain text before it.
TEST_F(DecoderCoreTest, LongTextBodiesInEveryTransferEncoding) {
  const std::string head =
      "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: ";
  std::vector<std::string> text_lines;     // the decoded body
  std::vector<std::string> encoded_lines;  // its quoted-printable lines
  std::string joined;                      // the text with CR LF breaks
  for (int i = 0; i < 4000; ++i) {
    const std::string number = std::to_string(i);
    // Every seventh paragraph is written over two lines joined by a soft break.
    if (i % 7 == 3) {
      // The soft break falls between "caf" and the escaped letter, so the two lines have to be
      // joined before the text matches. It happens for i = 3, 10, 17 and so on, 571 times, which
      // makes 4,571 encoded lines for 4,000 text lines.
      encoded_lines.push_back("line " + number + " caf=");
      encoded_lines.push_back("=C3=A9 =3D end");
    } else {
      encoded_lines.push_back("line " + number + " caf=C3=A9 =3D end");
    }
    text_lines.push_back("line " + number + " caf\xC3\xA9 = end");
    joined += text_lines.back() + "\r\n";
  }
  std::string qp_body;
  for (const std::string& line : encoded_lines) qp_body += line + "\r\n";
  EXPECT_EQ(dectest::BodyOf(*Load(head + "quoted-printable\r\n\r\n" + qp_body)), text_lines);
  EXPECT_EQ(dectest::BodyOf(*Load(head + "base64\r\n\r\n" + Base64Body(joined))), text_lines);
  std::string plain_body;
  for (const std::string& line : text_lines) plain_body += line + "\r\n";
  // The text as it stands, with no decoding needed, has to give the same lines as the two
  // encodings.
  EXPECT_EQ(dectest::BodyOf(*Load(head + "8bit\r\n\r\n" + plain_body)), text_lines);

  // Counts encoded lines, not paragraphs: the soft-broken ones take two each.
  const size_t uu_after = 3000;
  std::string with_uu;
  for (size_t i = 0; i < uu_after; ++i) with_uu += encoded_lines[i] + "\r\n";
  with_uu += "begin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n";
  auto message = Load(head + "quoted-printable\r\n\r\n" + with_uu);
  // With a UU block in it the body is kept as it was written: "=C3=A9" stays undecoded and a
  // soft-broken paragraph stays two lines.
  EXPECT_EQ(dectest::BodyOf(*message),
            std::vector<std::string>(encoded_lines.begin(), encoded_lines.begin() + uu_after));
  ASSERT_EQ(message->Attachments()->Count(), 1);
  // "#" stands for three bytes, and 0V%T for the values 16, 54, 5 and 52, which join into the
  // bytes of "Cat".
  EXPECT_EQ(dectest::DataOf(*message->Attachments()->Items(0)), "Cat");
}

// A base64 text body of line breaks in every form, far longer than the pieces in which its
// decoded lines go to the body: CR LF, LF, a lone CR and LF CR (a break, then an empty line),
// wherever the pieces end, give the lines a plain reading of the whole text gives.
TEST_F(DecoderCoreTest, Base64TextBodyWithEveryFormOfLineBreak) {
  const std::string breaks[] = {"\r\n", "\n", "\r", "\n\r", "\r\n\r\n"};
  std::string text;
  // The filler length repeats every 97 lines and the break form every five. As the two share no
  // factor, each length meets each form once in 485 lines, which moves the breaks across the ends
  // of the pieces.
  for (int i = 0; text.size() < 300000; ++i)
    text += "text " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'x') +
            breaks[static_cast<size_t>(i) % std::size(breaks)];
  std::vector<std::string> expected;
  // An independent reading of the text to compare with. For "a\n\rb" it gives "a", then an empty
  // line because the CR stands right after the LF, then "b".
  for (size_t at = 0; at < text.size();) {
    // Without another break find_first_of returns npos, which min turns into the end of the text.
    const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    expected.push_back(text.substr(at, end - at));
    // Only CR LF is skipped as a pair; every other break is one character. At the end of the text
    // the step of one carries at past it, which ends the loop.
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  const std::string input =
      "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      Base64Body(text);
  EXPECT_EQ(dectest::BodyOf(*Load(input)), expected);
}

// A body whose lines change length after the first piece of decoded text (empty lines first,
// then long ones, and the reverse) gets every line, in quoted-printable and in base64, read
// from a copy and in pieces.
TEST_F(DecoderCoreTest, BodiesWhoseLinesChangeLengthAfterTheFirstPiece) {
  const std::string head =
      "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: ";
  // 100,000 empty lines are 200,000 bytes of line breaks, so the first 64 KiB piece holds no text
  // at all and says nothing about the long lines to come.
  std::vector<std::string> short_first(100000, "");
  for (int i = 0; i < 2000; ++i) short_first.push_back("long " + std::string(300, 'x') + "=");
  std::vector<std::string> long_first;
  for (int i = 0; i < 2000; ++i) long_first.push_back("long " + std::string(300, 'y') + "=");
  long_first.insert(long_first.end(), 100000, "s");
  // Pointers, because an initializer list of the vectors themselves would copy both of them.
  for (const std::vector<std::string>* text : {&short_first, &long_first}) {
    std::string joined;
    std::string qp_body;
    for (const std::string& line : *text) {
      joined += line + "\r\n";
      // A line ending in "=" would be a soft break in quoted-printable. Appending "3D" turns that
      // last character into the escape "=3D". The empty test comes first because back() must not
      // be called on an empty string.
      qp_body += (line.empty() || line.back() != '=' ? line : line + "3D") + "\r\n";
    }
    for (const std::string& input : {head + "quoted-printable\r\n\r\n" + qp_body,
                                     head + "base64\r\n\r\n" + Base64Body(joined)}) {
      EXPECT_EQ(dectest::BodyOf(*Load(input)), *text);
      TMemoryStream source;
      source.WriteString(input);
      TkvMessage message(nullptr);
      // Load has decoded the same input just before; this second pass reads the source while it
      // decodes, and the lines must not depend on which way was taken.
      TkvMessageDecoder decoder(source, ReadInPieces);
      decoder.Message = &message;
      decoder.Decode();
      EXPECT_EQ(dectest::BodyOf(message), *text);
    }
  }
}

// The UU writer puts an empty line before each block; it separates, it is no line of the text.
TEST_F(DecoderCoreTest, EmptyLineBeforeAUUBlockIsTheSeparator) {
  auto message =
      Load("From: a@x\r\n\r\ntext\r\n\r\n\r\nbegin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n");
  // Two empty lines stand before the block; the one next to it is the separator and the other
  // remains part of the text.
  EXPECT_EQ(dectest::BodyOf(*message), (std::vector<std::string>{"text", ""}));
  ASSERT_EQ(message->Attachments()->Count(), 1);
  EXPECT_EQ(dectest::DataOf(*message->Attachments()->Items(0)), "Cat");
}

TEST_F(DecoderCoreTest, SinglePartWithoutContentTypeButWithANameGuard) {
  // DecodeAttachment raises 57108 for a message without Content-Type; the dispatch never sends
  // one there, so the guard is reached by calling it directly.
  TMemoryStream source;
  source.WriteString("From: a@x\r\nMIME-Version: 1.0\r\n\r\ndata\r\n");
  TkvMessage message(nullptr);
  TkvMessageDecoder decoder(source);
  decoder.Message = &message;
  // Decode is not run here, so the header block is read by hand first. The guard is then tested on
  // this message's headers, which have a MIME version but no type.
  decoder.ReadHeaders(*decoder.MsgHeaders);
  try {
    decoder.DecodeAttachment();
    FAIL() << "no exception";
  } catch (const EMessageParserError& e) {
    EXPECT_STREQ(e.what(), "Missing required field: Content-Type");
  }
  // The error comes before an item is added, so no empty attachment is left.
  EXPECT_EQ(message.Attachments()->Count(), 0);
}

struct PriorityCase {
  const char* Header;  // nullptr: no X-Priority line
  TPriority Expected;
};

// A fixture of its own, since TEST_P needs the parameter interface; the decoder's common set-up is
// inherited along with it.
class DecoderPriorityTest : public dectest::DecoderTest,
                            public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(DecoderPriorityTest, XPriorityValues) {
  std::string input = "From: a@x\r\n";
  // A null Header must not reach the concatenation, as a string cannot be built from a null
  // pointer.
  if (GetParam().Header != nullptr)
    input += std::string("X-Priority: ") + GetParam().Header + "\r\n";
  input += "\r\nbody\r\n";
  TkvMessage message(nullptr);
  // Starts from a value other than normal, so that the ptNormal cases show the decoder setting it,
  // even when the header is absent.
  message.Priority = ptHigh;
  dectest::LoadInto(message, input);
  EXPECT_EQ(message.Priority, GetParam().Expected);
}

// Only the bare values 1 and 5 change the priority. "1 (Highest)" gives normal, so the whole value
// is compared, not its first digit.
INSTANTIATE_TEST_SUITE_P(Values, DecoderPriorityTest,
                         ::testing::Values(PriorityCase{"1", ptHigh}, PriorityCase{"5", ptLow},
                                           PriorityCase{"3", ptNormal},
                                           PriorityCase{"2 (High)", ptNormal},
                                           PriorityCase{"1 (Highest)", ptNormal},
                                           PriorityCase{nullptr, ptNormal}));

TEST_F(DecoderCoreTest, MessageHeaderFields) {
  auto message = Load(
      "From: \"Ann Example\" <ann@example.com>\r\n"
      "To: Bob <bob@example.com>, \"Smith, J.\" <js@example.com>,\r\n"
      "   carol@example.com\r\n"
      "Cc: dave@example.com (Dave)\r\n"
      "Bcc: <eve@example.com>\r\n"
      "Subject: =?ISO-8859-1?Q?caf=E9?= time\r\n"
      "Return-Receipt-To: ann@example.com\r\n"
      "\r\nbody\r\n");
  EXPECT_EQ(message->Sender()->Name.str(), "Ann Example");
  EXPECT_EQ(message->Sender()->Address.str(), "ann@example.com");
  // The comma inside the quoted name does not split the list, and the folded line continues it.
  ASSERT_EQ(message->Recipients()->Count(), 3);
  EXPECT_EQ(message->Recipients()->Items(1)->Name.str(), "Smith, J.");
  EXPECT_EQ(message->Recipients()->Items(2)->Address.str(), "carol@example.com");
  ASSERT_EQ(message->CC()->Count(), 1);
  // An address without angle brackets takes its name from the text in parentheses.
  EXPECT_EQ(message->CC()->Items(0)->Name.str(), "Dave");
  ASSERT_EQ(message->BCC()->Count(), 1);
  EXPECT_EQ(message->BCC()->Items(0)->Address.str(), "eve@example.com");
  // The encoded word is decoded to the byte of its own charset, 0xE9, and is not converted to
  // UTF-8.
  EXPECT_EQ(message->Subject.str(), "caf\xe9 time");
  EXPECT_TRUE(message->ReturnReceipt);
  // Lines are counted, not fields: there are six fields, and the folded To takes two lines.
  EXPECT_EQ(message->Headers()->Count(), 7);
}

TEST_F(DecoderCoreTest, InterpretHeadersTwiceDoublesTheRecipients) {
  TkvHeaders lines;
  lines.Add("From: a@x");
  lines.Add("To: b@x, c@x");
  TkvMessage message(nullptr);
  message.InterpretHeaders(lines);
  message.InterpretHeaders(lines);
  // Recipients are added to the list, two at each call, while the header lines are replaced and
  // stay at two. A caller that interprets headers again has to clear the recipients first.
  EXPECT_EQ(message.Recipients()->Count(), 4);
  EXPECT_EQ(message.Headers()->Count(), 2);
}

TEST_F(DecoderCoreTest, AnEmptySubjectKeepsTheOldOne) {
  TkvMessage message(nullptr);
  message.Subject = "kept";
  dectest::LoadInto(message, "From: a@x\r\nSubject: \r\n\r\nbody\r\n");
  EXPECT_EQ(message.Subject.str(), "kept");
}

TEST_F(DecoderCoreTest, AnUnparsableSenderReachesTheCaller) {
  TkvMessage message(nullptr);
  try {
    // The angle bracket is never closed, which makes the address unreadable.
    dectest::LoadInto(message, "From: Ann <ann@example.com\r\n\r\nbody\r\n");
    FAIL() << "no exception";
  } catch (const EMessageParserError&) {
    FAIL() << "a parser error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unable to parse email address");
  }
  EXPECT_EQ(message.Body()->Count(), 0);
}

TEST_F(DecoderCoreTest, ArticleHeaderFields) {
  TkvArticle article(nullptr);
  dectest::LoadInto(article, dectest::Fixture("article.eml"));
  EXPECT_EQ(article.Sender()->Name.str(), "News Poster");
  EXPECT_EQ(article.Sender()->Address.str(), "poster@example.com");
  EXPECT_EQ(article.Path(), "news.example.com!not-for-mail");
  // The groups stay one string with its commas, unlike recipients, which are split into items.
  EXPECT_EQ(article.NewsGroups, "comp.mail.misc, comp.lang.c");
  EXPECT_EQ(article.MessageID(), "<1234@example.com>");
  EXPECT_EQ(article.Subject.str(), "An article");
  EXPECT_EQ(dectest::BodyOf(article), std::vector<std::string>{"Article body."});
  EXPECT_EQ(article.Headers()->Count(), 5);
}

TEST_F(DecoderCoreTest, ArticleDecoderRejectsAMessageBeforeReadingTheBody) {
  TMemoryStream source;
  source.WriteString(dectest::Fixture("article.eml"));
  TkvMessage message(nullptr);
  TkvArticleDecoder decoder(source);
  decoder.Message = &message;
  EXPECT_THROW(decoder.Decode(), EInvalidCast);
  EXPECT_EQ(message.Body()->Count(), 0);
  // The class is checked before the header lines are stored as well, so a rejected target is left
  // untouched.
  EXPECT_EQ(message.Headers()->Count(), 0);
}

TEST_F(DecoderCoreTest, MessageDecoderRejectsAnArticle) {
  TMemoryStream source;
  source.WriteString("From: a@x\r\n\r\nbody\r\n");
  TkvArticle article(nullptr);
  TkvMessageDecoder decoder(source);
  decoder.Message = &article;
  // The check works in this direction too: an article is not accepted where a plain message is
  // expected.
  EXPECT_THROW(decoder.Decode(), EInvalidCast);
  EXPECT_EQ(article.Body()->Count(), 0);
}

// The decoder adds to what a message holds; only Body is replaced.
TEST_F(DecoderCoreTest, LoadingDoesNotClearTheTarget) {
  TkvMessage message(nullptr);
  message.Recipients()->Add("old@x", "");
  dectest::LoadInto(message, "From: a@x\r\nTo: new@x\r\n\r\nbody\r\n");
  // The recipient set before the load and the one from the To line are both there, so reusing a
  // message object gathers recipients from every load.
  EXPECT_EQ(message.Recipients()->Count(), 2);
}

// A Japanese base64 first part that decodes to nothing still leaves the next part's header
// block to be read as such.
TEST_F(DecoderCoreTest, EmptyJapaneseBase64FirstPartDoesNotSwallowTheNextPart) {
  // The delimiter follows directly on the empty line that ends the first part's headers, so there
  // is no base64 line to decode.
  auto message = Load(
      "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: text/plain; charset=iso-2022-jp\r\nContent-Transfer-Encoding: "
      "base64\r\n\r\n--b\r\n"
      "Content-Type: application/octet-stream; name=a.bin\r\nContent-Transfer-Encoding: "
      "base64\r\n\r\n"
      "QUJD\r\n--b--\r\n");
  EXPECT_EQ(message->Body()->Count(), 0);
  // The charset is taken from the part's header and is set even though the part has no text.
  EXPECT_EQ(message->CharSet, csISO2022jp);
  ASSERT_EQ(message->Attachments()->Count(), 1);
  EXPECT_EQ(message->Attachments()->Items(0)->FileName.str(), "a.bin");
  EXPECT_EQ(dectest::DataOf(*message->Attachments()->Items(0)), "ABC");
}

TEST_F(DecoderCoreTest, XUueAttachmentPart) {
  auto message = Load(
      "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
      "boundary=b\r\n\r\n--b\r\n\r\ntext\r\n"
      "--b\r\nContent-Type: application/octet-stream; name=cat.bin\r\nContent-Transfer-Encoding: "
      "X-UUEncode\r\n"
      "\r\nbegin 600 cat.bin\r\n#0V%T\r\n`\r\nend\r\n--b--\r\n");
  ASSERT_EQ(message->Attachments()->Count(), 1);
  // The item does not report the encoding it arrived in: a uuencoded part is listed as teBase64,
  // with its data already decoded.
  EXPECT_EQ(message->Attachments()->Items(0)->TransferEncoding, teBase64);
  EXPECT_EQ(dectest::DataOf(*message->Attachments()->Items(0)), "Cat");
}

TEST_F(DecoderCoreTest, HtmlAndRtfTextBodiesSetTheContentType) {
  auto html = Load(
      "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: Text/HTML; "
      "charset=us-ascii\r\n\r\n<p>x</p>\r\n");
  // The type is stored in lower case and without its charset parameter, however the header spells
  // it.
  EXPECT_EQ(html->ContentType().str(), "text/html");
  auto rtf = Load("From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: text/rtf\r\n\r\n{\\rtf1}\r\n");
  EXPECT_EQ(rtf->ContentType().str(), "text/rtf");
}

}  // namespace

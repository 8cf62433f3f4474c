// The decoder over the fixture messages in tests/data/decoder: one row per message, each named
// for the case it shows, with the body, character set, encoding, content type and attachments
// the message must give.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "decoder_testing.h"

namespace {

using dectest::HelloBytes;
using dectest::PdfBytes;
using dectest::PngBytes;

// Data of "@input" stands for the whole input file, byte for byte.
const char kWholeInput[] = "@input";

// One attachment a message must give. The test pairs it with the decoder's item at the same index,
// so the order of a row's list is part of the expectation.
struct ExpectedAttachment {
  std::string FileName;
  std::string ContentType;
  // The encoding the item must report after loading, which need not be how the data arrived: in
  // two-uu-blocks.eml hello.txt is expected as teQuotedPrintable and image.png as teBase64.
  TTransferEncoding Encoding;
  // The decoded bytes, not the encoded text, with line breaks written as CR LF. A plain literal
  // given here ends at its first NUL, because it is converted from const char*.
  std::string Data;
};

struct FixtureCase {
  // The defaults keep the rows short, but a defaulted character set or encoding is still compared:
  // a row with three arguments, such as trailing-dot.eml, demands csUSASCII and meMIME. Only the
  // content type goes unchecked when left out.
  FixtureCase(const char* file, std::vector<std::string> body,
              std::vector<ExpectedAttachment> attachments, TCharSet charset = csUSASCII,
              TMsgEncoding encoding = meMIME, std::string content_type = "")
      : File(file),
        Body(std::move(body)),
        Attachments(std::move(attachments)),
        CharSet(charset),
        Encoding(encoding),
        ContentType(std::move(content_type)) {}

  // Not owned, so it must point to a string that outlives the tests, as the literals in the table
  // do. It serves both to load the fixture and to name the test.
  const char* File;
  // Body lines without their line breaks. An empty list demands a message with no body lines; it
  // does not skip the check.
  std::vector<std::string> Body;
  // Includes the kept raw message where decoding fails: nested-alternative-no-outer-close.eml
  // expects the HTML part first and original.eml after it.
  std::vector<ExpectedAttachment> Attachments;
  TCharSet CharSet;
  TMsgEncoding Encoding;
  std::string ContentType;  // checked when not empty, or when Encoding is meUU
};

// Joins the groups in the order given, for bodies where text that was already read is followed by
// the recovery lines. With {"Plain text."} as the first group, that line must come before the
// whole recovery block.
std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> groups) {
  std::vector<std::string> all;
  for (const auto& group : groups) all.insert(all.end(), group.begin(), group.end());
  return all;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FixtureCase. Without it, a failing row would be shown as a dump of the object's bytes instead of
// its file name.
void PrintTo(const FixtureCase& c, std::ostream* os) {
  *os << c.File;
}

// The attachment expected when the decoder gives up and keeps the raw message. Its data is only
// the marker, which the test swaps for the input it loaded, so the rows need not read the files
// themselves.
ExpectedAttachment OriginalMessage() {
  return {"original.eml", "message/rfc822", te7Bit, kWholeInput};
}

// The rows are built on the first call and live until the program ends. A new row needs a file
// name that is still unique after CaseName has shortened it.
const std::vector<FixtureCase>& Cases() {
  static const std::vector<FixtureCase> cases = {
      // Without "1.0" in MIME-Version the text is plain, whatever Content-Type says.
      {"no-mime-version.eml",
       {"--xyz", "Content-Type: text/plain", "", "Read as plain text.", "--xyz--"},
       {},
       csUSASCII,
       meMIME,
       "text/plain"},
      {"mime-version-without-1-0.eml", {"QUJD"}, {}, csUSASCII, meMIME, "text/plain"},
      {"headers-only.eml", {}, {}, csUSASCII, meMIME, "text/plain"},
      {"boundary-never-comes.eml",
       dectest::RecoveryLines("Cannot find boundary"),
       {OriginalMessage()}},
      {"trailing-dot.eml", {"first line", "..two dots stay"}, {}},
      {"v-mailsystem.eml", {"--b1", "Content-Type: text/plain", "", "text", "--b1--"}, {}},
      {"ccmail-name.eml", {"A cc:Mail text body."}, {}},
      {"text-with-name.eml", {}, {{"notes.txt", "text/plain", te7Bit, "line one\r\nline two\r\n"}}},
      {"qp-soft-break.eml",
       {"caf\xe9 au lait, une phrase longue qui continue sur la ligne suivante.", "x=y"},
       {},
       csISO8859},
      {"qp-autoconverted.eml", {"na\xefve text"}, {}, csISO8859},
      {"iso2022jp-7bit.eml", {"\x1b$B$3$s$K$A$O\x1b(B"}, {}, csISO2022jp},
      {"iso2022jp-qp.eml", {"\x1b$B$3$s\x1b(B"}, {}, csISO8859},
      {"base64-text-trailing-dot.eml", {"first", "second"}, {}},
      {"uu-in-text-body.eml",
       {"Here is the file."},
       {{"report.pdf", "application/pdf", teBase64, PdfBytes()}},
       csUSASCII,
       meUU,
       ""},
      {"two-uu-blocks.eml",
       {"Two files follow."},
       {{"hello.txt", "text/plain", teQuotedPrintable, HelloBytes()},
        {"image.png", "image/png", teBase64, PngBytes()}},
       csUSASCII,
       meUU,
       ""},
      {"uu-without-end.eml",
       {"Body text."},
       {{"open.txt", "text/plain", teQuotedPrintable, HelloBytes()}},
       csUSASCII,
       meUU,
       ""},
      // The header's media type wins over what the registry says for ".txt".
      {"single-part-image.eml",
       {},
       {{"photo.txt", "image/png", teBase64, PngBytes()}},
       csUSASCII,
       meMIME,
       "image/png"},
      {"octet-stream-disposition.eml",
       {},
       {{"report.pdf", "application/octet-stream", teBase64, PdfBytes()}}},
      {"octet-stream-no-name.eml", {}, {{"att.0", "application/octet-stream", teBase64, "ABC"}}},
      {"attachment-invalid-character.eml",
       dectest::RecoveryLines("Invalid Character"),
       {OriginalMessage()}},
      {"multipart-mixed.eml",
       {"The text.", "Second line."},
       {{"report.pdf", "application/pdf", teBase64, PdfBytes()},
        {"notes.txt", "text/plain", teQuotedPrintable, "caf\xe9\r\nsoft break"}},
       csUSASCII,
       meMIME,
       "multipart/mixed"},
      {"multipart-alternative.eml",
       {"Plain text."},
       {{"_alt.0", "text/html", te7Bit, "<p>Plain text.</p>"}},
       csUSASCII,
       meMIME,
       "multipart/alternative"},
      {"nested-alternative-pdf.eml",
       {"Plain text."},
       {{"_alt.0", "text/html", te7Bit, "<p>Plain text.</p>"},
        {"doc.pdf", "application/pdf", teBase64, PdfBytes()}},
       csUSASCII,
       meMIME,
       "multipart/mixed"},
      {"alternative-only.eml",
       {"Plain text."},
       {{"_alt.0", "text/html", te7Bit, "<p>Plain text.</p>"}},
       csUSASCII,
       meMIME,
       "multipart/alternative"},
      // An alternative closed right after its first alternative: the enclosing parts still count.
      {"nested-alternative-closed-after-first.eml",
       {"Only alternative."},
       {{"doc.pdf", "application/pdf", teBase64, PdfBytes()}},
       csUSASCII,
       meMIME,
       "multipart/mixed"},
      {"nested-alternative-no-outer-close.eml",
       Lines({{"Plain text."}, dectest::RecoveryLines("Cannot find closing boundary")}),
       {{"_alt.0", "text/html", te7Bit, "<p>html</p>"}, OriginalMessage()}},
      {"one-part-multipart.eml", {"<p>Only part.</p>"}, {}, csUSASCII, meMIME, "text/html"},
      {"base64-first-part.eml",
       {},
       {{"first.bin", "application/octet-stream", teBase64, "ABC"},
        {"att.1", "text/plain", te7Bit, "Text after."}},
       csUSASCII,
       meMIME,
       "multipart/mixed"},
      {"iso2022jp-base64-first-part.eml",
       {"\x1b$B$3$s$K$A$O\x1b(B", "line 2"},
       {{"a.bin", "application/octet-stream", teBase64, "ABC"}},
       csISO2022jp},
      {"delimiter-prefixed-lines.eml",
       {"text before", "--d-not-a-delimiter in the text", "text after"},
       {{"a.txt", "text/plain", te7Bit, "data line"},
        {"att.1", "text/plain", te7Bit, "tail data"}}},
      {"missing-closing-delimiter.eml",
       {"The text."},
       {{"a.bin", "application/octet-stream", teBase64, "ABC"},
        {"last.txt", "text/plain", te7Bit, "last part runs\r\nto the end\r\n"}}},
      {"text-part-without-delimiter.eml",
       Lines({{"The text never ends."}, dectest::RecoveryLines("Cannot find boundary")}),
       {OriginalMessage()}},
      {"first-delimiter-with-blank.eml",
       dectest::RecoveryLines("Cannot find boundary"),
       {OriginalMessage()}},
  };
  return cases;
}

// Takes WithParamInterface rather than TestWithParam, because DecoderTest already brings in the
// GoogleTest base class and a second copy of it would be ambiguous.
class DecoderFixtureTest : public dectest::DecoderTest,
                           public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(DecoderFixtureTest, GivesTheExpectedMessage) {
  const FixtureCase& c = GetParam();
  // Kept in a variable because it is needed again below, as the expected data of a kept raw
  // message.
  std::string input = dectest::Fixture(c.File);
  auto message = dectest::Load(input);

  EXPECT_EQ(dectest::BodyOf(*message), c.Body);
  EXPECT_EQ(message->CharSet, c.CharSet);
  EXPECT_EQ(message->Encoding, c.Encoding);
  // An empty expectation has two meanings. For a meUU row it demands an empty content type; for
  // any other row it means the type is not checked.
  if (!c.ContentType.empty() || c.Encoding == meUU) {
    EXPECT_EQ(message->ContentType().str(), c.ContentType);
  }
  // Holds for the whole table, so a new fixture file must carry this same sender.
  EXPECT_EQ(message->Sender()->Address.str(), "ann@example.com");

  const TkvAttList& attachments = *message->Attachments();
  // Must stop the test on a mismatch, since the loop runs to the decoder's count and would index
  // past the end of the expected list if the decoder gave more.
  ASSERT_EQ(attachments.Count(), static_cast<int>(c.Attachments.size()));
  for (int i = 0; i < attachments.Count(); ++i) {
    SCOPED_TRACE("attachment " + std::to_string(i));
    const TkvAttItem& item = *attachments.Items(i);
    const ExpectedAttachment& expected = c.Attachments[i];
    EXPECT_EQ(item.FileName.str(), expected.FileName);
    EXPECT_EQ(item.ContentType.str(), expected.ContentType);
    EXPECT_EQ(item.TransferEncoding, expected.Encoding);
    // The marker is replaced here, so a row cannot expect data that is literally "@input".
    EXPECT_EQ(dectest::DataOf(item), expected.Data == kWholeInput ? input : expected.Data);
  }
}

// Builds the name from the file name up to its first dot, turning whatever is not a letter or
// digit into an underscore: "mime-version-without-1-0.eml" becomes "mime_version_without_1_0".
// GoogleTest needs unique names, so "a-b.eml" and "a_b.eml" could not both be rows.
std::string CaseName(const ::testing::TestParamInfo<FixtureCase>& info) {
  std::string name;
  // The cast in the loop matters because isalnum is undefined for negative values, which a plain
  // char may hold for bytes above 127.
  for (const char* p = info.param.File; *p != '\0' && *p != '.'; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// ValuesIn copies the rows, and the names come from the files rather than from positions, so
// moving a row does not rename its test.
INSTANTIATE_TEST_SUITE_P(Fixtures, DecoderFixtureTest, ::testing::ValuesIn(Cases()), CaseName);

// For checks the table has no column for, such as recipients, subject and header lines. These
// tests take no row, hence the plain fixture.
class DecoderFixtureExtras : public dectest::DecoderTest {};

// Recipients of a text body with UU blocks are read once, although its header block is read
// twice.
TEST_F(DecoderFixtureExtras, UUBlocksInATextBodyKeepEachRecipientOnce) {
  auto message = dectest::Load(dectest::Fixture("uu-in-text-body.eml"));
  // Checked before the items are indexed. If the second reading added the recipients again, the
  // count would be 4 instead of 2.
  ASSERT_EQ(message->Recipients()->Count(), 2);
  EXPECT_EQ(message->Recipients()->Items(0)->Name.str(), "Bob");
  EXPECT_EQ(message->Recipients()->Items(0)->Address.str(), "bob@example.com");
  EXPECT_EQ(message->Recipients()->Items(1)->Address.str(), "carol@example.com");
  ASSERT_EQ(message->CC()->Count(), 1);
  EXPECT_EQ(message->Subject.str(), "a file");
}

// The mailer's multipart label is ignored, but the message keeps its own header lines.
TEST_F(DecoderFixtureExtras, VMailsystemKeepsItsContentTypeLineInHeaders) {
  auto message = dectest::Load(dectest::Fixture("v-mailsystem.eml"));
  // The value is compared whole, with its boundary parameter and quotes. The row for the same file
  // expects the "--b1" lines in the body, so together they show that the label is kept but not
  // acted on.
  EXPECT_EQ(GetHeaderValue(*message->Headers(), "Content-Type"),
            "multipart/mixed; boundary=\"b1\"");
}

}  // namespace

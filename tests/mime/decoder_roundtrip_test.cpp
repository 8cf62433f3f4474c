// Round trip with the encoder: every kind of message the encoder writes reads back with the same
// sender, recipients, subject, priority, body lines and attachment bytes and names (alternative
// bodies come back under the decoder's own "_alt." names).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "decoder_testing.h"

namespace {

// Path goes into the encoder and FileName is what must come out: "/some/dir/data.bin" has to read
// back as "data.bin", so the directory may not travel in the message.
struct Attachment {
  std::string FileName;  // "" for an alternative body ("_alt." on both sides)
  std::string Data;
  std::string Path;  // the name the encoder is given (a path, or the "_alt." name)
};

struct RoundTripCase {
  // The defaults let a row stop after the last setting it changes. Arguments are positional, so
  // text_iso2022jp has to repeat four default values just to reach its subject.
  RoundTripCase(const char* name, std::vector<std::string> body,
                std::vector<Attachment> attachments, TCharSet charset = csUSASCII,
                TMsgEncoding encoding = meMIME, TPriority priority = ptNormal,
                bool return_receipt = false, std::string content_type = "",
                std::string subject = "Round trip")
      : Name(name),
        Body(std::move(body)),
        Attachments(std::move(attachments)),
        CharSet(charset),
        Encoding(encoding),
        Priority(priority),
        ReturnReceipt(return_receipt),
        ContentType(std::move(content_type)),
        Subject(std::move(subject)) {}

  const char* Name;
  std::vector<std::string> Body;
  std::vector<Attachment> Attachments;
  TCharSet CharSet;
  TMsgEncoding Encoding;
  TPriority Priority;
  bool ReturnReceipt;
  std::string ContentType;  // set on the message before writing when not empty
  std::string Subject;
};

// gtest finds this through argument-dependent lookup, so it must stay in the namespace of
// RoundTripCase. Without it a failure would print the raw bytes of the object.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.Name;
}

// The standard fixes the output of mt19937 for a given seed, so the bytes are the same in each run
// and on each platform. The table gives every random attachment its own seed, so two that changed
// places would not compare equal.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes += static_cast<char>(random() & 0xFF);
  return bytes;
}

// Text as a text attachment is kept: CR LF lines (the canonical form of MIME text).
const std::string kText =
    "First line of the notes.\r\ncaf\xe9 = 1\r\n\r\n.starts with a dot\r\nlast\r\n";
// The inner header, blank line and body must all come back as attachment data, not as part of the
// outer message.
const std::string kMessage = "From: inner@example.com\r\nSubject: inner\r\n\r\nInner body.\r\n";

const std::vector<RoundTripCase>& Cases() {
  // Some sizes are chosen around the ends of encoded lines. 57 bytes make 76 base64 characters, so
  // 57 * 3 can fill three lines with no short last one, while 1 byte needs two padding characters.
  // In uuencoding 90 bytes are two full lines of 45.
  static const std::vector<RoundTripCase> cases = {
      {"text_7bit", {"Hello.", "", ".leading dot", "..two dots", ".", "last line"}, {}},
      {"text_latin1", {"caf\xe9 cr\xe8me", "na\xefve = yes", "trailing blank "}, {}, csISO8859},
      {"text_long_lines", {std::string(300, 'x'), std::string(1000, 'y') + " end", "short"}, {}},
      {"text_iso2022jp",
       {"\x1b$B$3$s$K$A$O\x1b(B", "ascii line"},
       {},
       csISO2022jp,
       meMIME,
       ptNormal,
       false,
       "",
       "\x1b$B$3$s\x1b(B"},
      {"priority_and_receipt", {"urgent"}, {}, csUSASCII, meMIME, ptHigh, true},
      {"priority_low", {"later"}, {}, csUSASCII, meMIME, ptLow},
      {"html_body",
       {"<html>", "<p>caf\xe9</p>", "</html>"},
       {},
       csUSASCII,
       meMIME,
       ptNormal,
       false,
       "text/html"},
      {"mixed",
       {"See the attachments.", "Bye."},
       {{"data.bin", RandomBytes(5000, 1), "/some/dir/data.bin"},
        {"notes.txt", kText, "notes.txt"},
        {"report.pdf", RandomBytes(57 * 3, 2), "report.pdf"},
        {"inner.eml", kMessage, "inner.eml"},
        {"empty.bin", "", "empty.bin"}}},
      {"mixed_latin1_body",
       {"Anh\xe4nge:", "zwei"},
       {{"a.bin", RandomBytes(100, 3), "a.bin"}, {"b.bin", RandomBytes(1, 4), "b.bin"}},
       csISO8859},
      {"alternative", {"The plain text."}, {{"", "<p>The plain text.</p>\r\n", "_alt.htm"}}},
      {"nested_alternative",
       {"The plain text."},
       {{"", "<p>The plain text.</p>\r\n", "_alt.htm"},
        {"doc.pdf", RandomBytes(3000, 5), "doc.pdf"}}},
      {"single_attachment", {}, {{"photo.png", RandomBytes(2000, 6), "photo.png"}}},
      {"single_text_attachment", {}, {{"notes.txt", kText, "notes.txt"}}},
      {"uu",
       {"Files follow.", "Two of them."},
       {{"one.bin", RandomBytes(90, 7), "one.bin"}, {"two.txt", kText, "two.txt"}},
       csUSASCII,
       meUU},
  };
  return cases;
}

// DecoderTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base. The message is both written and
// read while the type table from SetUp is in force.
class DecoderRoundTripTest : public dectest::DecoderTest,
                             public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(DecoderRoundTripTest, ReadsBackWhatWasWritten) {
  const RoundTripCase& c = GetParam();
  TkvMessage original(nullptr);
  // A comma separates addresses in a header, so this name survives only if the encoder quotes or
  // encodes it and the decoder undoes that.
  original.Sender()->Name = "J. Smith, Jr.";
  original.Sender()->Address = "js@example.com";
  original.Recipients()->Add("bob@example.com", "Bob Example");
  original.Recipients()->Add("carol@example.com", "");
  original.CC()->Add("dave@example.com", "Dave");
  original.BCC()->Add("eve@example.com", "");
  original.Subject = c.Subject;
  original.CharSet = c.CharSet;
  original.Encoding = c.Encoding;
  original.Priority = c.Priority;
  original.ReturnReceipt = c.ReturnReceipt;
  for (const std::string& line : c.Body) original.Body()->Add(line);
  for (const Attachment& attachment : c.Attachments) {
    auto item = std::make_unique<TkvAttItem>();
    item->SetFileName(attachment.Path);
    item->Data->WriteString(attachment.Data);
    // The unique_ptr owns the item while it is filled; release() hands it to the list, and the
    // test must not delete it afterwards.
    original.Attachments()->Add(item.release());
  }
  if (!c.ContentType.empty()) original.SetContentType(c.ContentType);

  TMemoryStream text;
  original.SaveToStream(text);
  // Every failure below also prints the start of the written message; the cut keeps long
  // attachments from flooding the output.
  SCOPED_TRACE(text.DataString().substr(0, 3000));

  TkvMessage decoded(nullptr);
  text.SetPosition(0);
  decoded.LoadFromStream(text);

  EXPECT_EQ(decoded.Sender()->Name.str(), "J. Smith, Jr.");
  EXPECT_EQ(decoded.Sender()->Address.str(), "js@example.com");
  // The count is an ASSERT because the next lines index into the list.
  ASSERT_EQ(decoded.Recipients()->Count(), 2);
  EXPECT_EQ(decoded.Recipients()->Items(0)->Name.str(), "Bob Example");
  EXPECT_EQ(decoded.Recipients()->Items(0)->Address.str(), "bob@example.com");
  EXPECT_EQ(decoded.Recipients()->Items(1)->Address.str(), "carol@example.com");
  ASSERT_EQ(decoded.CC()->Count(), 1);
  EXPECT_EQ(decoded.CC()->Items(0)->Name.str(), "Dave");
  EXPECT_EQ(decoded.BCC()->Count(), 0);  // Bcc addresses are not written into the message
  EXPECT_EQ(decoded.Subject.str(), c.Subject);
  EXPECT_EQ(decoded.Priority, c.Priority);
  EXPECT_EQ(decoded.ReturnReceipt, c.ReturnReceipt);
  EXPECT_EQ(decoded.Encoding, c.Encoding);
  EXPECT_EQ(dectest::BodyOf(decoded), c.Body);

  ASSERT_EQ(decoded.Attachments()->Count(), static_cast<int>(c.Attachments.size()));
  for (int i = 0; i < decoded.Attachments()->Count(); ++i) {
    SCOPED_TRACE("attachment " + std::to_string(i));
    const TkvAttItem& item = *decoded.Attachments()->Items(i);
    if (c.Attachments[i].FileName.empty()) {
      // rfind from position 0 can match only at the start, so this is a prefix test: "_alt.htm"
      // gives 0, a name without the prefix gives npos. The rest of the name is left open.
      EXPECT_EQ(item.FileName.str().rfind("_alt.", 0), 0u) << item.FileName.str();
    } else {
      EXPECT_EQ(item.FileName.str(), c.Attachments[i].FileName);
    }
    EXPECT_EQ(dectest::DataOf(item), c.Attachments[i].Data);
  }
}

// This ends the full test name, as in "/uu". gtest takes only letters, digits and underscores here
// and refuses duplicates, which binds the Name of each new row.
std::string CaseName(const ::testing::TestParamInfo<RoundTripCase>& info) {
  return info.param.Name;
}

INSTANTIATE_TEST_SUITE_P(EncoderKinds, DecoderRoundTripTest, ::testing::ValuesIn(Cases()),
                         CaseName);

}  // namespace

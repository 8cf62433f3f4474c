// Reports in any script, from the keyboard of the feedback window (real Qt widgets, offscreen)
// to a real SMTP server (aiosmtpd on 127.0.0.1), read back by Python's email package: the
// subject, the name and the body arrive as typed; an ASCII report is the same, byte for byte,
// as it always was; the 255-byte cuts never split a character; text in any script is drawn.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGlyphRun>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "codecs/charsets.h"
#include "qtdriver.h"
#include "reportfixture.h"
#include "support/testsupport.h"

namespace {

using kvtest::kFeedbackAddress;
using kvtest::ReadReport;
using kvtest::ReportServer;

// The fields of a report that vary from one send to the next.
const char* const kVaryingFields[] = {"Date:", "Message-ID:"};

// The message with the values of its varying header fields replaced by "(masked)".
std::string MaskVaryingFields(const std::string& message) {
  std::string masked;
  size_t at = 0;
  bool in_header = true;
  while (at < message.size()) {
    size_t end = message.find("\r\n", at);
    end = end == std::string::npos ? message.size() : end + 2;
    std::string line = message.substr(at, end - at);
    if (line == "\r\n") in_header = false;
    for (const char* field : kVaryingFields)
      if (in_header && line.starts_with(field)) line = std::string(field) + " (masked)\r\n";
    masked += line;
    at = end;
  }
  return masked;
}

// The header block of a message: everything before its first empty line.
std::string HeaderBlock(const std::string& message) {
  return message.substr(0, message.find("\r\n\r\n"));
}

class Utf8Report : public kvtest::ReportSendingTest {};

TEST_F(Utf8Report, AnAsciiReportArrivesByteForByteAsItAlwaysDid) {
  ReportServer server;
  ASSERT_FALSE(server.Address().empty()) << "aiosmtpd did not start";
  FillIn("Pinwheel DLL Ver. 1.0", server.Address(), "ada@example.org", "Ada Lovelace",
         {"Hello,", ".", ".starts with a dot", "", std::string(300, 'x') + " a long line",
          "Regards, Ada"});
  SendAndExpectFinish();
  EXPECT_EQ(Form1->kvMessage1->CharSet, csUSASCII);

  ASSERT_EQ(server.Received(), 1);
  std::string received = MaskVaryingFields(server.RawMessage());
  std::string expected = kvtest::ReadFile(kvtest::DataPath("app/ascii-report.eml"));
  if (received != expected) {
    // What did arrive, for a diff against the fixture.
    kvtest::WriteFile(kvtest::ArtifactPath("ascii-report.received.eml"), received);
  }
  EXPECT_EQ(received, expected);
}

TEST_F(Utf8Report, AReportInAnyScriptArrivesAsTyped) {
  ReportServer server;
  ASSERT_FALSE(server.Address().empty()) << "aiosmtpd did not start";
  const std::string product =
      "Lanthorn Component/DLL Ver. 2.1 \xE2\x80\x94 "
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE7\x89\x88";
  const std::string name = "J\xC3\xBCrgen M\xC3\xBCller-\xE5\xB1\xB1\xE7\x94\xB0";
  const std::vector<std::string> memo = {
      "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE3\x80\x81"
      "\xE4\xB8\x96\xE7\x95\x8C\xE3\x80\x82",  // Japanese
      "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9"
      "\xD8\xA7\xD9\x84\xD9\x85",                  // Arabic
      "Emoji: \xF0\x9F\x98\x80 \xF0\x9F\x91\x8D",  // outside the BMP
      ".Gr\xC3\xBC\xC3\x9F"
      "e aus K\xC3\xB6ln",  // Latin, a leading dot
      "",
      "plain ASCII too"};
  FillIn(product, server.Address(), "juergen@example.org", name, memo);
  SendAndExpectFinish();
  EXPECT_EQ(Form1->kvMessage1->CharSet, csUTF8);

  ASSERT_EQ(server.Received(), 1);
  std::vector<std::string> expected = {
      "MAIL FROM juergen@example.org",
      std::string("RCPT TO ") + kFeedbackAddress,
      "RCPT TO juergen@example.org",
      "Subject " + product + " Feedback Report",
      "From name " + name,
      "From address juergen@example.org",
      std::string("To ") + kFeedbackAddress + ", juergen@example.org",
      "Charset utf-8",
      "Content-Type text/plain",
  };
  // The body is encoded, so the empty line that ends the data phase is not part of it.
  for (const std::string& line : memo) expected.push_back("|" + line);
  EXPECT_EQ(ReadReport(server), expected);
  // The header block carries its non-ASCII text as encoded words, never as raw bytes.
  std::string raw = server.RawMessage();
  kvtest::WriteFile(kvtest::ArtifactPath("utf8-report.eml"), raw);
  std::string header = HeaderBlock(raw);
  EXPECT_TRUE(IsAsciiText(header)) << header;
}

// The display name of the From line of message file argv[1], read by RFC 2047 section 6.2:
// the blanks between adjacent encoded words are not part of the text. (The address parser of
// Python's policy.default keeps one blank there, so a long name in several words would gain
// blanks that the message does not hold.)
const char kReadFromName[] = R"(
import email, email.header, email.policy, email.utils, sys
sys.stdout.reconfigure(encoding='utf-8')
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.compat32)
text = str(email.header.make_header(email.header.decode_header(msg['from'])))
print(email.utils.parseaddr(text)[0], end='')
)";

TEST_F(Utf8Report, ALongNameAndProductInTwoByteCharactersArriveCutAtAWholeCharacter) {
  ReportServer server;
  ASSERT_FALSE(server.Address().empty()) << "aiosmtpd did not start";
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "\xC3\xBC";
  FillIn(umlauts, server.Address(), "ada@example.org", umlauts, {"x"});
  SendAndExpectFinish();

  ASSERT_EQ(server.Received(), 1);
  // 127 characters of two bytes: 254 bytes, the 128th would not fit whole.
  const std::string kept = umlauts.substr(0, 254);
  std::vector<std::string> report = ReadReport(server);
  ASSERT_GE(report.size(), 4u);
  EXPECT_EQ(report[3], "Subject " + kept);
  kvtest::ProcessResult name = kvtest::RunPython(kReadFromName, {server.Dir().File("1.eml")});
  EXPECT_EQ(name.ExitCode, 0) << name.Stderr;
  EXPECT_EQ(name.Stdout, kept);
}

// ---- the character set the window chooses --------------------------------------------------

struct CharSetCase {
  const char* name;
  const char* product;
  const char* address;
  const char* user;
  const char* memo;
  TCharSet expected;
};

void PrintTo(const CharSetCase& c, std::ostream* os) {
  *os << c.name;
}

// Composes the report for the typed texts; without the Winsock library its send then fails
// before any traffic, silently, as every failed send does.
class ComposedReport : public kvtest::FeedbackWindowTest {
 protected:
  void TypeAndSend(const std::string& product, const std::string& address, const std::string& user,
                   const std::string& memo) {
    kvtest::TypeText(ProductText(), QString::fromStdString(product));
    kvtest::TypeText(Edit(Form1->ServerEdit), "mail.example.org");
    kvtest::TypeText(Edit(Form1->UserAddressEdit), QString::fromStdString(address));
    kvtest::TypeText(Edit(Form1->UserNameEdit), QString::fromStdString(user));
    kvtest::TypeText(Memo(), QString::fromStdString(memo));
    Form1->kvSMTP1->SetWinsockLoaded(false);
    kvtest::ModalUser nobody({});
    ClickSend();
  }
};

class ReportCharSet : public ComposedReport, public ::testing::WithParamInterface<CharSetCase> {};

TEST_P(ReportCharSet, IsUsAsciiOnlyWhenEveryTextIsAscii) {
  const CharSetCase& c = GetParam();
  // A report sent before in the other character set does not decide this one.
  Form1->kvMessage1->CharSet = c.expected == csUTF8 ? csUSASCII : csUTF8;
  TypeAndSend(c.product, c.address, c.user, c.memo);
  EXPECT_EQ(Form1->kvMessage1->CharSet, c.expected);
  EXPECT_EQ(std::string(Form1->kvMessage1->Sender()->Name), c.user) << "composed as typed";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReportCharSet,
    ::testing::Values(CharSetCase{"AllAscii", "Pinwheel DLL Ver. 1.0", "ada@example.org", "Ada",
                                  "Hello", csUSASCII},
                      CharSetCase{"AUmlautInTheMemo", "Pinwheel DLL Ver. 1.0", "ada@example.org",
                                  "Ada",
                                  "Gr\xC3\xBC\xC3\x9F"
                                  "e",
                                  csUTF8},
                      CharSetCase{"ANonAsciiName", "Pinwheel DLL Ver. 1.0", "ada@example.org",
                                  "J\xC3\xBCrgen", "Hello", csUTF8},
                      CharSetCase{"ANonAsciiProduct", "Produkt \xE2\x9C\x93", "ada@example.org",
                                  "Ada", "Hello", csUTF8},
                      CharSetCase{"ANonAsciiAddress", "Pinwheel DLL Ver. 1.0",
                                  "j\xC3\xBCrgen@example.org", "Ada", "Hello", csUTF8}),
    [](const ::testing::TestParamInfo<CharSetCase>& info) { return std::string(info.param.name); });

// ---- the 255-byte cuts ---------------------------------------------------------------------

enum class Field { Name, Address, Product };

struct CutCase {
  const char* name;
  Field field;
  std::string typed;
  std::string kept;  // what the message holds: the name, the address, or the subject
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

std::string Repeat(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

const std::string kUmlaut = "\xC3\xBC";         // two bytes
const std::string kKanji = "\xE6\x97\xA5";      // three bytes
const std::string kEmoji = "\xF0\x9F\x98\x80";  // four bytes

class ShortTextCut : public ComposedReport, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ShortTextCut, KeepsTheWholeCharactersOfTheFirst255Bytes) {
  const CutCase& c = GetParam();
  const std::string typed_name = c.field == Field::Name ? c.typed : "Ada";
  const std::string typed_address = c.field == Field::Address ? c.typed : "ada@example.org";
  const std::string typed_product = c.field == Field::Product ? c.typed : "Pinwheel";
  TypeAndSend(typed_product, typed_address, typed_name, "x");
  TkvMessage* message = Form1->kvMessage1;
  std::string kept;
  switch (c.field) {
    case Field::Name:
      kept = message->Sender()->Name.str();
      break;
    case Field::Address:
      kept = message->Sender()->Address.str();
      ASSERT_EQ(message->Recipients()->Count(), 2);
      EXPECT_EQ(message->Recipients()->Items(1)->Address.str(), c.kept) << "the customer's copy";
      break;
    case Field::Product:
      kept = message->Subject.str();
      break;
  }
  EXPECT_EQ(kept, c.kept);
  EXPECT_LE(kept.size(), 255u);
  EXPECT_TRUE(IsValidUtf8(kept));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ShortTextCut,
    ::testing::Values(
        CutCase{"Ascii300", Field::Name, std::string(300, 'n'), std::string(255, 'n')},
        CutCase{"TwoByteCharacters200", Field::Name, Repeat(kUmlaut, 200), Repeat(kUmlaut, 127)},
        CutCase{"AnEmojiEndingAtByte255", Field::Name, std::string(251, 'a') + kEmoji + "b",
                std::string(251, 'a') + kEmoji},
        CutCase{"AnEmojiAcrossByte255", Field::Name, std::string(253, 'a') + kEmoji,
                std::string(253, 'a')},
        CutCase{"AnEmojiFromByte255", Field::Name, std::string(254, 'a') + kEmoji,
                std::string(254, 'a')},
        CutCase{"AShortNameIsKept", Field::Name, "J" + kUmlaut + "rgen", "J" + kUmlaut + "rgen"},
        CutCase{"AnAddressOfTwoByteCharacters", Field::Address, "ada@" + Repeat(kUmlaut, 200),
                "ada@" + Repeat(kUmlaut, 125)},
        CutCase{"ASubjectOfTwoByteCharacters", Field::Product, Repeat(kUmlaut, 200),
                Repeat(kUmlaut, 127)},
        CutCase{"ASubjectWhoseTailIsCut", Field::Product, Repeat(kKanji, 80),
                Repeat(kKanji, 80) + " Feedback Repor"},
        CutCase{"AKanjiAcrossByte255", Field::Product, std::string(254, 'p') + kKanji,
                std::string(254, 'p')}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// ---- text in any script on the screen ------------------------------------------------------

// The families of the fonts that draw the memo's text, and whether every glyph is a real one
// (glyph 0 is the font's empty box for a character it lacks).
struct DrawnText {
  std::vector<std::string> Families;
  int Glyphs = 0;
  int MissingGlyphs = 0;
};

// Lays out each line of the memo in the memo's font as its document does, and notes the fonts
// that Qt's fallback picks for the characters.
DrawnText HowTheMemoDrawsItsText(QPlainTextEdit* memo) {
  DrawnText drawn;
  for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
    QTextLayout layout(block.text(), memo->font());
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
      line.setLineWidth(memo->viewport()->width());
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
      std::string family = run.rawFont().familyName().toStdString();
      if (std::find(drawn.Families.begin(), drawn.Families.end(), family) == drawn.Families.end())
        drawn.Families.push_back(family);
      for (quint32 glyph : run.glyphIndexes()) {
        ++drawn.Glyphs;
        if (glyph == 0) ++drawn.MissingGlyphs;
      }
    }
  }
  return drawn;
}

bool HasFamilyStartingWith(const DrawnText& drawn, const std::string& prefix) {
  return std::any_of(drawn.Families.begin(), drawn.Families.end(),
                     [&](const std::string& family) { return family.starts_with(prefix); });
}

TEST_F(Utf8Report, JapaneseArabicAndEmojiInTheMemoAreDrawnWithRealGlyphs) {
  const char* const lines[] = {
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\xA0\xB1\xE5\x91\x8A"
      "\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82",  // Japanese
      "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9"
      "\xD8\xA7\xD9\x84\xD9\x85",                               // Arabic
      "Emoji: \xF0\x9F\x98\x80 \xF0\x9F\x91\x8D \xE2\x9D\xA4",  // emoji
  };
  for (size_t i = 0; i < std::size(lines); ++i) {
    if (i > 0) QTest::keyClick(Memo(), Qt::Key_Return);
    kvtest::TypeText(Memo(), QString::fromUtf8(lines[i]));
  }
  ASSERT_EQ(Form1->BodyMemo->Lines()->Count(), 3);
  EXPECT_EQ(Form1->BodyMemo->Lines()->Get(0), lines[0]);
  kvtest::SaveScreenshot(window_, "feedback_window_any_script.png");

  DrawnText drawn = HowTheMemoDrawsItsText(Memo());
  EXPECT_GT(drawn.Glyphs, 30);
  EXPECT_EQ(drawn.MissingGlyphs, 0) << "characters drawn as empty boxes";
  // The memo's own face has the Latin letters only; Qt's fallback found faces for the rest
  // (fonts-noto-cjk for the Japanese, and at least one more for the Arabic and the emoji).
  EXPECT_EQ(QFontInfo(Memo()->font()).family().toStdString(), "Liberation Sans");
  EXPECT_TRUE(HasFamilyStartingWith(drawn, "Liberation Sans"));
  EXPECT_TRUE(HasFamilyStartingWith(drawn, "Noto Sans CJK")) << "no face for the Japanese";
  EXPECT_GE(drawn.Families.size(), 3u);
}

}  // namespace

// UTF-8 messages of every script written by `kvmail encode` (with its default --charset auto)
// and read back by an independent reader, Python's email package (policy default): every text
// comes back as it was given, no part carries a defect, and every header line is printable
// ASCII of at most 78 characters whose encoded words are at most 75 characters (RFC 2047).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/testsupport.h"
#include "tools/encode_testing.h"

namespace {

// Prints, one fact a line: the part tree's defects and header defects (each kind once a part),
// the sender's and the
// recipients' display names, the subject, the body text and each attachment's file name, type
// and text. Texts are printed as the hexadecimal of their UTF-8 bytes ("-" when empty).
constexpr const char* kReader = R"PY(
import email, sys
from email import policy

def hexof(text):
    return (text or '').encode('utf-8', 'surrogateescape').hex() or '-'

message = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)
for part in message.walk():
    for defect in part.defects:
        print('part-defect', part.get_content_type(), type(defect).__name__)
    noted = {(key, str(defect)) for key in part.keys() for defect in getattr(part[key], 'defects', ())}
    for key, defect in sorted(noted):
        print('header-defect', key, defect)
print('from', hexof(message['From'].addresses[0].display_name))
for address in message['To'].addresses:
    print('to', hexof(address.display_name), address.addr_spec)
print('subject', hexof(str(message['Subject'])))
body = message.get_body(('plain',))
print('body', body.get_content_charset(), hexof(body.get_content()))
for attachment in message.iter_attachments():
    print('attachment', hexof(attachment.get_filename()), attachment.get_content_type(),
          attachment.get_content_charset(), hexof(attachment.get_content()))
)PY";

using encodetest::Hex;

struct Script {
  std::string Name;
  std::string Subject;
  std::string Sender;
  std::string FirstRecipient;
  std::string SecondRecipient;
  std::vector<std::string> Body;  // lines
  std::string FileStem;           // the attachment is FileStem + ".txt"
};

const std::vector<Script> kScripts = {
    {"German",
     "Grüße aus Köln – Übergrößenträger",
     "Jürgen Weiß",
     "Ännchen Müller",
     "Björn Straße",
     {"Sehr geehrte Frau Müller,", "die Größe der Überweisung ist falsch.", "Grüße"},
     "Überweisung März"},
    {"French",
     "Élève à l'hôpital : ça coûte cher",
     "Noël Lefèvre",
     "Hélène Dupré",
     "François Garçon",
     {"Bonjour Hélène,", "voilà le reçu de l'été.", "À bientôt"},
     "reçu été"},
    {"Polish",
     "Zażółć gęślą jaźń",
     "Łukasz Żółw",
     "Grzegorz Brzęczyszczykiewicz",
     "Małgorzata Ślązak",
     {"Dzień dobry,", "proszę o fakturę za październik.", "Pozdrawiam"},
     "faktura październik"},
    {"Greek",
     "Καλημέρα κόσμε, ένα μήνυμα",
     "Γιώργος Παπαδόπουλος",
     "Ελένη Κωνσταντίνου",
     "Νίκος Αλεξίου",
     {"Αγαπητή Ελένη,", "σας στέλνω την αναφορά.", "Με εκτίμηση"},
     "αναφορά"},
    {"Russian",
     "Съешь же ещё этих мягких французских булок",
     "Иван Петров",
     "Мария Сидорова",
     "Пётр Иванов",
     {"Здравствуйте, Мария!", "Отчёт во вложении.", "Спасибо"},
     "отчёт за декабрь"},
    {"Arabic",
     "مرحبا بالعالم، هذا تقرير",
     "محمد العلي",
     "فاطمة الزهراء",
     "أحمد حسن",
     {"السلام عليكم،", "التقرير مرفق.", "شكرا"},
     "تقرير"},
    {"Hebrew",
     "שלום עולם, זה דיווח",
     "דוד כהן",
     "שרה לוי",
     "משה ישראלי",
     {"שלום שרה,", "הדיווח מצורף.", "תודה"},
     "דיווח"},
    {"Japanese",
     "日本語のテキスト、こんにちは世界",
     "山田 太郎",
     "佐藤 花子",
     "鈴木 一郎",
     {"佐藤様、", "報告書を添付します。", "よろしくお願いします。"},
     "報告書"},
    {"Chinese",
     "中文测试，你好世界",
     "王小明",
     "李华",
     "张伟",
     {"李华你好，", "附件是报告。", "谢谢"},
     "报告"},
    {"Korean",
     "안녕하세요 세계, 보고서입니다",
     "김철수",
     "이영희",
     "박민수",
     {"이영희님 안녕하세요,", "보고서를 첨부합니다.", "감사합니다"},
     "보고서"},
    {"Emoji",
     "Party 🎉🚀 launch 👍🏽",
     "Rocket 🚀 Man",
     "Happy 😀",
     "Heart ❤️ Red",
     {"Hello 👋", "🎉🎉🎉", "bye 🙂"},
     "party 🎉"},
    {"Mixed",
     "Zoë 日本 Привет 🎉 ok",
     "Zoë Ünal",
     "山田 Ivan",
     "Ελένη 🙂",
     {"Zoë, 日本, Привет", "ascii line", "🎉 end"},
     "mix Zoë 日本 🎉"},
};

// One fact line of the reader.
std::string Fact(const std::string& kind, const std::vector<std::string>& fields) {
  std::string line = kind;
  for (const std::string& field : fields) line += " " + field;
  return line + "\n";
}

// Every header line of Message (the header blocks of the parts too): printable ASCII, at most
// 78 characters (but To and CC, where each address keeps a line of its own), and each encoded
// word in it of at most 75 characters.
void ExpectHeaderLinesFit(const std::string& message, const std::string& title) {
  static const std::regex kWord(R"(=\?[^?\s]+\?[BbQq]\?[^?\s]*\?=)");
  bool in_header = true;
  std::string field;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find("\r\n", start);
    if (end == std::string::npos) end = message.size();
    const std::string line = message.substr(start, end - start);
    start = end + 2;
    if (line.starts_with("--")) in_header = true;  // a delimiter: the part's header block follows
    if (line.empty()) in_header = false;
    if (!in_header) continue;
    if (line[0] != ' ' && line[0] != '\t') field = line.substr(0, line.find(':'));
    if (field != "To" && field != "CC") {
      EXPECT_LE(line.size(), 78u) << title << ": " << line;
    }
    for (unsigned char c : line) EXPECT_TRUE(c >= 32 && c < 127) << title << ": " << line;
    for (std::sregex_iterator word(line.begin(), line.end(), kWord), none; word != none; ++word)
      EXPECT_LE(word->str().size(), 75u) << title << ": " << line;
  }
}

TEST(EncodeUtf8CrossCheck, EveryScriptReadsBackAsGiven) {
  kvtest::TempDir dir;
  for (const Script& script : kScripts) {
    const std::string body = dir.File(script.Name + "-body.txt");
    std::string body_bytes;
    for (const std::string& line : script.Body) body_bytes += line + "\r\n";
    kvtest::WriteFile(body, body_bytes);
    const std::string attachment = dir.File(script.FileStem + ".txt");
    const std::string attachment_text = script.Subject + "\r\n" + script.Body[1] + "\r\n";
    kvtest::WriteFile(attachment, attachment_text);

    kvtest::ProcessResult encoded = kvtest::RunProcess(
        {kvtest::BinPath("kvmail"), "encode", "--from", script.Sender + " <sender@example.org>",
         "--to", script.FirstRecipient + " <first@example.org>", "--to",
         script.SecondRecipient + " <second@example.org>", "--subject", script.Subject, "--body",
         body, "--attach", attachment});
    ASSERT_EQ(encoded.ExitCode, 0) << script.Name << ": " << encoded.Stderr;
    kvtest::WriteFile(kvtest::ArtifactPath("encode_utf8_" + script.Name + ".eml"), encoded.Stdout);
    ExpectHeaderLinesFit(encoded.Stdout, script.Name);

    kvtest::ProcessResult read = kvtest::RunPython(kReader, {}, encoded.Stdout);
    ASSERT_EQ(read.ExitCode, 0) << read.Stderr;
    // Older mail programs read a file name in Content-Type only as encoded words in the quoted
    // name= (which RFC 2047 section 5 does not allow, so the reader notes it, also that the
    // closing quote follows the last word at once); the disposition names the file as RFC 2231
    // says, and that is the name the reader gives.
    std::string expected =
        Fact("header-defect", {"Content-Type", "encoded word inside quoted string"}) +
        Fact("header-defect", {"Content-Type", "missing trailing whitespace after encoded-word"});
    expected += Fact("from", {Hex(script.Sender)});
    expected += Fact("to", {Hex(script.FirstRecipient), "first@example.org"});
    expected += Fact("to", {Hex(script.SecondRecipient), "second@example.org"});
    expected += Fact("subject", {Hex(script.Subject)});
    expected += Fact("body", {"utf-8", Hex(body_bytes)});
    expected += Fact("attachment",
                     {Hex(script.FileStem + ".txt"), "text/plain", "utf-8", Hex(attachment_text)});
    EXPECT_EQ(read.Stdout, expected) << script.Name << "\n" << encoded.Stdout;
  }
}

}  // namespace

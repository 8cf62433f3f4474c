// Cross-check with an independent generator: Python's email package builds messages (7bit, QP and
// base64 text, multipart/mixed with attachments, multipart/alternative, an alternative inside a
// mixed message, UTF-8 and ISO-8859-1 encoded words), and `kvmail decode --json` must give back
// the texts and attachment bytes Python put in, also for UTF-8 messages in twelve scripts.
#include <gtest/gtest.h>

#include <string>

#include "support/testsupport.h"

namespace {

// Takes the path of kvmail and a work directory. add() writes a message and records what it must
// decode to; one kvmail run then reads all the files, and its JSON lines are paired with the cases
// by position. The counts are compared first, since zip would silently stop at the shorter list.
// Mismatches are collected so that one run shows them all, and sys.exit with a text prints it to
// standard error and ends with status 1. The PY delimiter lets the script contain a parenthesis
// followed by a quote, and backslashes reach Python as written.
const char kCrossCheck[] = R"PY(
import hashlib, json, os, random, subprocess, sys
from email import policy
from email.header import Header
from email.mime.application import MIMEApplication
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.utils import formataddr

kvmail, workdir = sys.argv[1], sys.argv[2]
rng = random.Random(20240601)
cases = []

def lines_of(data):
    return data.splitlines()

def address(name, addr, charset="utf-8"):
    return formataddr((name, addr), charset=charset)

def add(name, msg, expect, crlf=False):
    data = msg.as_bytes(policy=policy.compat32.clone(linesep="\r\n") if crlf else policy.compat32)
    path = os.path.join(workdir, name + ".eml")
    with open(path, "wb") as f:
        f.write(data)
    cases.append((name, path, expect))

def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")

# 1. A 7bit text.
text = "Hello from Python.\nA second line.\n\n..two dots stay\n"
msg = MIMEText(text, "plain", "us-ascii")
msg["From"] = address("Ann Example", "ann@example.com")
msg["To"] = "bob@example.com"
msg["Subject"] = "plain text"
add("text-7bit", msg, {"from": ("Ann Example", "ann@example.com"), "to": [("", "bob@example.com")],
    "subject": "plain text", "body": lines_of(text), "attachments": [], "content_type": "text/plain",
    "charset": "us-ascii"})

# 2. Quoted-printable ISO-8859-1 with a line longer than a QP line, an ISO-8859-1 subject word.
text = ("Caf\xe9 au lait, na\xefve fa\xe7ade. " * 5) + "\nTrailing blank \nx=y\n"
msg = MIMEText(text, "plain", "iso-8859-1")
msg["From"] = address("J\xf6rg Schmidt", "joerg@example.com", "iso-8859-1")
# Short enough not to be folded: a fold inside an address splits the address list there.
msg["To"] = ", ".join([address("Fran\xe7oise", "fr@x.org", "iso-8859-1"), address("Smith, J.", "js@x.org")])
msg["Subject"] = Header("Prix du caf\xe9", "iso-8859-1")
add("text-qp-latin1", msg, {"from": ("J\xf6rg Schmidt", "joerg@example.com"),
    "to": [("Fran\xe7oise", "fr@x.org"), ("Smith, J.", "js@x.org")],
    "subject": "Prix du caf\xe9", "body": lines_of(text), "attachments": [],
    "content_type": "text/plain", "charset": "iso-8859-1"}, crlf=True)

# 3. A base64 UTF-8 text, UTF-8 words in the subject and the sender's name.
text = "Gr\xfc\xdfe aus K\xf6ln\nzweite Zeile \u2603\n"
msg = MIMEText(text, "plain", "utf-8")
msg["From"] = address("Zo\xeb M\xfcller", "zoe@example.com")
msg["To"] = address("Bob", "bob@example.com")
msg["Subject"] = Header("Gr\xfc\xdfe \u2603", "utf-8")
add("text-base64-utf8", msg, {"from": ("Zo\xeb M\xfcller", "zoe@example.com"), "to": [("Bob", "bob@example.com")],
    "subject": "Gr\xfc\xdfe \u2603", "body": lines_of(text), "attachments": [],
    "content_type": "text/plain", "charset": "utf-8"})

# 4. multipart/mixed: a text, binary attachments, a QP text attachment named only by its disposition.
blob = bytes(rng.randrange(256) for _ in range(5000))
png = b"\x89PNG\r\n\x1a\n" + bytes(rng.randrange(256) for _ in range(777))
notes = "Notes caf\xe9\nline two\n"
msg = MIMEMultipart("mixed")
msg["From"] = address("Ann", "ann@example.com")
msg["To"] = "bob@example.com, carol@example.com"
msg["Cc"] = address("Dave", "dave@example.com")
msg["Subject"] = "mixed"
body = "See the attachments.\nThanks.\n"
msg.attach(MIMEText(body, "plain", "us-ascii"))
part = MIMEApplication(blob, Name="data.bin")
part.add_header("Content-Disposition", "attachment", filename="data.bin")
msg.attach(part)
part = MIMEImage(png, "png", name="pic.png")
msg.attach(part)
part = MIMEText(notes, "plain", "iso-8859-1")
part.add_header("Content-Disposition", "attachment", filename="notes.txt")
msg.attach(part)
add("multipart-mixed", msg, {"from": ("Ann", "ann@example.com"), "to": [("", "bob@example.com"), ("", "carol@example.com")],
    "cc": [("Dave", "dave@example.com")], "subject": "mixed", "body": lines_of(body),
    "attachments": [("data.bin", blob), ("pic.png", png), ("notes.txt", crlf(notes.encode("latin-1")))],
    "content_type": "multipart/mixed"})

# 5. multipart/alternative: text and a base64 UTF-8 HTML.
plain = "The plain text.\n"
html = "<html><body><p>The plain text \u2603.</p>\n</body></html>\n"
msg = MIMEMultipart("alternative")
msg["From"] = "ann@example.com"
msg["To"] = "bob@example.com"
msg["Subject"] = "alternative"
msg.attach(MIMEText(plain, "plain", "us-ascii"))
msg.attach(MIMEText(html, "html", "utf-8"))
add("multipart-alternative", msg, {"from": ("", "ann@example.com"), "to": [("", "bob@example.com")],
    "subject": "alternative", "body": lines_of(plain), "attachments": [("_alt.0", html.encode())],
    "content_type": "multipart/alternative"}, crlf=True)

# 6. An alternative inside a mixed message, followed by a PDF.
plain = "Texte en fran\xe7ais.\n"
html = "<p>Texte en fran&ccedil;ais.</p>\n<p>second</p>\n"
pdf = b"%PDF-1.4\n" + bytes(rng.randrange(256) for _ in range(3000)) + b"\n%%EOF\n"
msg = MIMEMultipart("mixed")
msg["From"] = address("R\xe9mi", "remi@example.com", "iso-8859-1")
msg["To"] = "bob@example.com"
msg["Subject"] = Header("R\xe9sum\xe9 \u00e0 lire", "utf-8")
alternative = MIMEMultipart("alternative")
alternative.attach(MIMEText(plain, "plain", "iso-8859-1"))
alternative.attach(MIMEText(html, "html", "us-ascii"))
msg.attach(alternative)
part = MIMEApplication(pdf, "pdf", Name="doc.pdf")
part.add_header("Content-Disposition", "attachment", filename="doc.pdf")
msg.attach(part)
add("alternative-in-mixed", msg, {"from": ("R\xe9mi", "remi@example.com"), "to": [("", "bob@example.com")],
    "subject": "R\xe9sum\xe9 \u00e0 lire", "body": lines_of(plain),
    "attachments": [("_alt.0", crlf(html.encode())), ("doc.pdf", pdf)], "content_type": "multipart/mixed",
    "charset": "iso-8859-1"})

result = subprocess.run([kvmail, "decode", "--json"] + [path for _, path, _ in cases], capture_output=True)
if result.returncode != 0:
    sys.exit("kvmail failed: %d %r" % (result.returncode, result.stderr))
reports = [json.loads(line) for line in result.stdout.decode("utf-8").splitlines()]
if len(reports) != len(cases):
    sys.exit("%d reports for %d messages" % (len(reports), len(cases)))

def raw(text):
    return text

failures = []
def check(case, what, got, expected):
    if got != expected:
        failures.append("%s: %s: got %r, expected %r" % (case, what, got, expected))

for (name, path, expect), report in zip(cases, reports):
    check(name, "from", (raw(report["from"]["name"]), raw(report["from"]["address"])), expect["from"])
    check(name, "to", [(raw(a["name"]), raw(a["address"])) for a in report["to"]], expect["to"])
    check(name, "cc", [(raw(a["name"]), raw(a["address"])) for a in report["cc"]], expect.get("cc", []))
    check(name, "subject", raw(report["subject"]), expect["subject"])
    check(name, "body", [raw(line) for line in report["body"]], expect["body"])
    check(name, "content type", report["content_type"], expect["content_type"])
    if "charset" in expect:
        check(name, "charset", report["charset"], expect["charset"])
    got = [(a["file_name"], a["size"], a["sha256"]) for a in report["attachments"]]
    want = [(n, len(b), hashlib.sha256(b).hexdigest()) for n, b in expect["attachments"]]
    check(name, "attachments", got, want)

if failures:
    sys.exit("\n".join(failures))
print("%d messages agree" % len(cases))
)PY";

// Builds every combination of 12 languages, 4 transfer encodings and with or without an
// attachment: 12 * 4 * 2 = 96 messages. A 7bit body cannot carry the table's text, so it is
// replaced by ASCII lines, while the subject and names stay non-ASCII. The charset must be
// reported as utf-8 in each case, also when the text is a part of a multipart message. Attachments
// are compared by file name alone. Output on failure is cut to 40 mismatches, or to 2000 bytes of
// kvmail's errors, because one fault may show in many of the messages.
const char kUtf8CrossCheck[] = R"PY(
import json, os, subprocess, sys
from email import policy
from email.headerregistry import Address
from email.message import EmailMessage

kvmail, workdir = sys.argv[1], sys.argv[2]

# language: (subject, sender name, recipient names, body, attachment file name)
texts = {
    "german": ("Gr\u00fc\u00dfe aus K\u00f6ln", "J\u00fcrgen M\u00fcller", ["Bj\u00f6rn", "\u00c4nne"],
               "Sehr geehrte Damen und Herren,\n\u00fcber die Stra\u00dfe.\n", "Gr\u00fc\u00dfe.txt"),
    "french": ("R\u00e9sum\u00e9 de la r\u00e9union", "Fran\u00e7oise L\u00e9ger", ["C\u00e9line"],
               "Ch\u00e8re coll\u00e8gue,\nvoil\u00e0 le r\u00e9sum\u00e9 \u00e0 lire.\n", "r\u00e9sum\u00e9.pdf"),
    "polish": ("Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144", "\u0141ukasz \u017b\u00f3\u0142w",
               ["Ma\u0142gorzata"], "Dzie\u0144 dobry,\n\u017a\u0144\u0107\u0119\u0105\n", "\u017c\u00f3\u0142w.txt"),
    "greek": ("\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03ba\u03cc\u03c3\u03bc\u03b5", "\u0393\u03b9\u03ce\u03c1\u03b3\u03bf\u03c2",
              ["\u0395\u03bb\u03ad\u03bd\u03b7"], "\u0393\u03b5\u03b9\u03b1 \u03c3\u03bf\u03c5\n\u03b4\u03b5\u03cd\u03c4\u03b5\u03c1\u03b7\n",
              "\u03ad\u03b3\u03b3\u03c1\u03b1\u03c6\u03bf.txt"),
    "russian": ("\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440", "\u0418\u0432\u0430\u043d \u041f\u0435\u0442\u0440\u043e\u0432",
                ["\u041c\u0430\u0440\u0438\u044f", "\u041e\u043b\u0435\u0433"], "\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439\u0442\u0435!\n\u0412\u0442\u043e\u0440\u0430\u044f \u0441\u0442\u0440\u043e\u043a\u0430.\n",
                "\u043e\u0442\u0447\u0451\u0442.docx"),
    "arabic": ("\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", "\u0645\u062d\u0645\u062f", ["\u0641\u0627\u0637\u0645\u0629"],
               "\u0627\u0644\u0633\u0644\u0627\u0645 \u0639\u0644\u064a\u0643\u0645\n\u0633\u0637\u0631 \u062b\u0627\u0646\n", "\u062a\u0642\u0631\u064a\u0631.txt"),
    "hebrew": ("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", "\u05d3\u05d5\u05d3 \u05dc\u05d5\u05d9", ["\u05e9\u05e8\u05d4"],
               "\u05e9\u05dc\u05d5\u05dd\n\u05e9\u05d5\u05e8\u05d4 \u05e9\u05e0\u05d9\u05d9\u05d4\n", "\u05de\u05e1\u05de\u05da.txt"),
    "japanese": ("\u4f1a\u8b70\u306e\u304a\u77e5\u3089\u305b", "\u5c71\u7530\u592a\u90ce", ["\u9234\u6728\u82b1\u5b50"],
                 "\u3053\u3093\u306b\u3061\u306f\u3002\n\u4e8c\u884c\u76ee\u3067\u3059\u3002\n", "\u8cc7\u6599.txt"),
    "chinese": ("\u4f60\u597d\uff0c\u4e16\u754c", "\u738b\u5c0f\u660e", ["\u674e\u534e"],
                "\u60a8\u597d\uff01\n\u7b2c\u4e8c\u884c\u3002\n", "\u62a5\u544a.txt"),
    "korean": ("\uc548\ub155\ud558\uc138\uc694 \uc138\uacc4", "\uae40\ucca0\uc218", ["\uc774\uc601\ud76c"],
               "\uc548\ub155\ud558\uc138\uc694.\n\ub450 \ubc88\uc9f8 \uc904\n", "\ubcf4\uace0\uc11c.txt"),
    "emoji": ("Party \U0001F389 time \U0001F600", "Emo \U0001F60A Ji", ["\U0001F468\u200d\U0001F4BB Dev"],
              "Hello \U0001F30D\nbye \U0001F44B\n", "\U0001F4C4 notes.txt"),
    "mixed": ("Re: caf\u00e9 \u2014 \u041c\u043e\u0441\u043a\u0432\u0430 \u6771\u4eac \U0001F680", "Ren\u00e9 \u738b",
              ["Zo\u00eb \u0416", "plain"], "ASCII line\ncaf\u00e9 \u00b7 \u03b1\u03b2\u03b3 \u00b7 \u4e2d\u6587 \u00b7 \U0001F600\n",
              "caf\u00e9 \u6771\u4eac \U0001F680.txt"),
}

cases = []
for language, (subject, sender, recipients, body, file_name) in texts.items():
    for cte in ("7bit", "8bit", "quoted-printable", "base64"):
        for attached in (False, True):
            msg = EmailMessage()
            msg["Subject"] = subject
            msg["From"] = Address(sender, "sender@example.com")
            msg["To"] = [Address(n, "r%d@example.org" % i) for i, n in enumerate(recipients)]
            # 7bit carries ASCII text only; the header texts are still non-ASCII.
            text = body if cte != "7bit" else "Only ASCII in a 7bit body.\nSecond line.\n"
            msg.set_content(text, charset="utf-8", cte=cte)
            expect_files = []
            if attached:
                msg.add_attachment(b"\x00\x01 data \xff", maintype="application",
                                   subtype="octet-stream", filename=file_name)
                expect_files.append(file_name)
            name = "%s-%s-%s" % (language, cte, "att" if attached else "single")
            path = os.path.join(workdir, name + ".eml")
            with open(path, "wb") as f:
                f.write(msg.as_bytes(policy=policy.default))
            cases.append((name, path, {"subject": subject, "from": sender, "to": recipients,
                                       "body": text.splitlines(), "files": expect_files}))

result = subprocess.run([kvmail, "decode", "--json"] + [p for _, p, _ in cases], capture_output=True)
if result.returncode != 0:
    sys.exit("kvmail failed: %d %r" % (result.returncode, result.stderr[:2000]))
reports = [json.loads(line) for line in result.stdout.decode("utf-8", "strict").splitlines()]
if len(reports) != len(cases):
    sys.exit("%d reports for %d messages" % (len(reports), len(cases)))

failures = []
def check(case, what, got, expected):
    if got != expected:
        failures.append("%s: %s: got %r, expected %r" % (case, what, got, expected))

for (name, path, expect), report in zip(cases, reports):
    check(name, "subject", report["subject"], expect["subject"])
    check(name, "from", report["from"]["name"], expect["from"])
    check(name, "to", [a["name"] for a in report["to"]], expect["to"])
    check(name, "body", report["body"], expect["body"])
    check(name, "charset", report["charset"], "utf-8")
    check(name, "files", [a["file_name"] for a in report["attachments"]], expect["files"])

if failures:
    sys.exit("%d failures:\n" % len(failures) + "\n".join(failures[:40]))
print("%d messages agree" % len(cases))
)PY";

// Runs one cross-check script against kvmail and expects its line of agreement.
void ExpectAgreement(const char* Script, const std::string& Agreement) {
  // The script writes its .eml files here and kvmail reads them back, so the directory has to last
  // until RunPython returns. A directory of its own for each call keeps the files of the two
  // scripts apart, and the scripts need no clean-up of their own.
  kvtest::TempDir dir;
  // The order of the arguments is fixed by the scripts, which read the program from sys.argv[1]
  // and the directory from sys.argv[2]. Python starts kvmail itself, with all messages on one
  // command line, so a non-zero status of kvmail reaches this test as a failure of the script,
  // with the status and the error text in its message.
  auto result = kvtest::RunPython(Script, {kvtest::BinPath("kvmail"), dir.Path()});
  // Non-zero after an uncaught Python exception, a failed kvmail run, a wrong number of reports or
  // any mismatch. It is an EXPECT, so the comparison of the output below still runs and both
  // results are shown.
  EXPECT_EQ(result.ExitCode, 0) << result.Stdout << result.Stderr;
  // Compared exactly, with the LF that print adds. The line holds the number of cases, so a script
  // that ended early with status 0, or built fewer messages than intended, fails here even though
  // nothing in it disagreed. The mismatches are written to standard error, hence that text is
  // added to the failure.
  EXPECT_EQ(result.Stdout, Agreement) << result.Stderr;
}

// Two of the six messages are written with CR LF line ends and four with bare LF, so the decoder
// has to accept both. Text attachments sent as 7bit or quoted-printable are expected with CR LF
// even from an LF file: notes.txt goes in as 20 bytes with two LF and must come out as 22. Base64
// attachments must keep their exact bytes, so the HTML of the alternative message keeps its bare
// LF although the message around it uses CR LF. Sizes and SHA-256 sums are compared, not just
// names.
TEST(DecodePythonCrossCheckTest, MessagesBuiltByPythonsEmailPackage) {
  // The 6 is the number of add() calls in the script. A message added there needs a new number
  // here, or the test fails although all messages agree.
  ExpectAgreement(kCrossCheck, "6 messages agree\n");
}

// UTF-8 end to end: messages that Python writes with set_content in utf-8 (7bit, 8bit,
// quoted-printable, base64) and add_attachment with non-ASCII file names give back subject,
// sender name, recipient names, body lines and file names in twelve scripts.
TEST(DecodePythonCrossCheckTest, MessagesThatPythonWritesInUtf8) {
  // The 96 follows from the table and the two loops in the script: one more language adds 4 * 2 =
  // 8 messages and makes it 104. Each message is named after its combination, such as
  // "greek-base64-att", and this name starts each mismatch, which shows whether a failure follows
  // the language, the encoding or the attachment.
  ExpectAgreement(kUtf8CrossCheck, "96 messages agree\n");
}

}  // namespace

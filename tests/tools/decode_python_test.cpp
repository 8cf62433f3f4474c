// Cross-check with an independent generator: Python's email package builds messages (7bit, QP and
// base64 text, multipart/mixed with attachments, multipart/alternative, an alternative inside a
// mixed message, UTF-8 and ISO-8859-1 encoded words), and `kvmail decode --json` must give back
// the texts and attachment bytes Python put in.
#include <gtest/gtest.h>

#include <string>

#include "support/testsupport.h"

namespace {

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
add("text-7bit", msg, {"from": ("Ann Example".encode(), b"ann@example.com"), "to": [(b"", b"bob@example.com")],
    "subject": b"plain text", "body": lines_of(text.encode()), "attachments": [], "content_type": "text/plain",
    "charset": "us-ascii"})

# 2. Quoted-printable ISO-8859-1 with a line longer than a QP line, an ISO-8859-1 subject word.
text = ("Caf\xe9 au lait, na\xefve fa\xe7ade. " * 5) + "\nTrailing blank \nx=y\n"
msg = MIMEText(text, "plain", "iso-8859-1")
msg["From"] = address("J\xf6rg Schmidt", "joerg@example.com", "iso-8859-1")
# Short enough not to be folded: a fold inside an address splits the address list there.
msg["To"] = ", ".join([address("Fran\xe7oise", "fr@x.org", "iso-8859-1"), address("Smith, J.", "js@x.org")])
msg["Subject"] = Header("Prix du caf\xe9", "iso-8859-1")
add("text-qp-latin1", msg, {"from": ("J\xf6rg Schmidt".encode("latin-1"), b"joerg@example.com"),
    "to": [("Fran\xe7oise".encode("latin-1"), b"fr@x.org"), (b"Smith, J.", b"js@x.org")],
    "subject": "Prix du caf\xe9".encode("latin-1"), "body": lines_of(text.encode("latin-1")), "attachments": [],
    "content_type": "text/plain", "charset": "iso-8859-1"}, crlf=True)

# 3. A base64 UTF-8 text, UTF-8 words in the subject and the sender's name.
text = "Gr\xfc\xdfe aus K\xf6ln\nzweite Zeile \u2603\n"
msg = MIMEText(text, "plain", "utf-8")
msg["From"] = address("Zo\xeb M\xfcller", "zoe@example.com")
msg["To"] = address("Bob", "bob@example.com")
msg["Subject"] = Header("Gr\xfc\xdfe \u2603", "utf-8")
add("text-base64-utf8", msg, {"from": ("Zo\xeb M\xfcller".encode(), b"zoe@example.com"), "to": [(b"Bob", b"bob@example.com")],
    "subject": "Gr\xfc\xdfe \u2603".encode(), "body": lines_of(text.encode()), "attachments": [],
    "content_type": "text/plain", "charset": "us-ascii"})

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
add("multipart-mixed", msg, {"from": (b"Ann", b"ann@example.com"), "to": [(b"", b"bob@example.com"), (b"", b"carol@example.com")],
    "cc": [(b"Dave", b"dave@example.com")], "subject": b"mixed", "body": lines_of(body.encode()),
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
add("multipart-alternative", msg, {"from": (b"", b"ann@example.com"), "to": [(b"", b"bob@example.com")],
    "subject": b"alternative", "body": lines_of(plain.encode()), "attachments": [("_alt.0", html.encode())],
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
add("alternative-in-mixed", msg, {"from": ("R\xe9mi".encode("latin-1"), b"remi@example.com"), "to": [(b"", b"bob@example.com")],
    "subject": "R\xe9sum\xe9 \u00e0 lire".encode(), "body": lines_of(plain.encode("latin-1")),
    "attachments": [("_alt.0", crlf(html.encode())), ("doc.pdf", pdf)], "content_type": "multipart/mixed",
    "charset": "iso-8859-1"})

result = subprocess.run([kvmail, "decode", "--json"] + [path for _, path, _ in cases], capture_output=True)
if result.returncode != 0:
    sys.exit("kvmail failed: %d %r" % (result.returncode, result.stderr))
reports = [json.loads(line) for line in result.stdout.decode("utf-8").splitlines()]
if len(reports) != len(cases):
    sys.exit("%d reports for %d messages" % (len(reports), len(cases)))

def raw(text):
    return text.encode("latin-1")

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

TEST(DecodePythonCrossCheckTest, MessagesBuiltByPythonsEmailPackage) {
  kvtest::TempDir dir;
  auto result = kvtest::RunPython(kCrossCheck, {kvtest::BinPath("kvmail"), dir.Path()});
  EXPECT_EQ(result.ExitCode, 0) << result.Stdout << result.Stderr;
  EXPECT_EQ(result.Stdout, "6 messages agree\n") << result.Stderr;
}

}  // namespace

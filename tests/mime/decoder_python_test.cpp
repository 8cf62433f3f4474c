// Text attachments written by Python's email package (add_attachment with a text type, from bytes
// and from text, 7bit, 8bit, quoted-printable and base64) must come out of our decoder byte for
// byte in canonical CR LF form: blank lines, every kind of line end, no final break, a final blank
// line, lines of ".", trailing blanks and tabs, Latin-1, NUL bytes and long lines. Python's own
// parser must read the same bytes, so the two decoders agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder_testing.h"
#include "support/testsupport.h"

namespace {

// Writes <case>.eml and <case>.expected for every case, prints the case names one a line.
const char kWriter[] = R"PY(
import os, re, sys
from email import policy
from email.message import EmailMessage
from email.parser import BytesParser

workdir = sys.argv[1]

def canonical(data):
    return re.sub(rb"\r\n|\r|\n", b"\r\n", data)

texts = {
    "blank-lines": b"one\r\n\r\n\r\ntwo\r\n",
    "lf-ends": b"one\ntwo\n\nthree\n",
    "crlf-ends": b"one\r\ntwo\r\n",
    "cr-ends": b"one\rtwo\r\rthree\r",
    "mixed-ends": b"a\r\nb\nc\rd\n\re",
    "no-final-break": b"one\r\ntwo",
    "final-blank-line": b"one\r\n\r\n",
    "dot-lines": b".\r\n..\r\n.\r\nend.\r\n.",
    "trailing-blanks": b"blank \r\ntab\t\r\nboth \t\r\n \r\n\t",
    "latin-1": b"caf\xe9 cr\xe8me br\xfbl\xe9e\r\n\xe0 la carte \xff\r\n",
    "nul-bytes": b"a\x00b\r\n\x00\r\nend\x00",
    "long-lines": b"x" * 200 + b" y" * 60 + b"\r\n" + b"z=" * 100 + b"\r\nshort",
    "empty": b"",
}

def write(name, msg, expected):
    data = msg.as_bytes()
    # Python's own parser reads the part back; it must see the same bytes as we expect.
    parsed = BytesParser(policy=policy.default).parsebytes(data)
    part = [p for p in parsed.iter_attachments()][0]
    theirs = canonical(part.get_payload(decode=True))
    if theirs != expected:
        sys.exit("%s: Python reads %r, expected %r" % (name, theirs, expected))
    with open(os.path.join(workdir, name + ".eml"), "wb") as f:
        f.write(data)
    with open(os.path.join(workdir, name + ".expected"), "wb") as f:
        f.write(expected)
    print(name)

def message():
    msg = EmailMessage(policy=policy.SMTP)
    msg["From"] = "ann@example.com"
    msg["To"] = "bob@example.com"
    msg["Subject"] = "text attachment"
    msg.set_content("See the attachment.\n")
    return msg

for text_name, text in texts.items():
    for cte in ("7bit", "8bit", "quoted-printable", "base64"):
        if cte == "7bit" and any(b >= 0x80 for b in text):
            continue  # not 7bit data
        # From bytes: 7bit and 8bit lines go out with CR LF whatever their ends; quoted-printable
        # and base64 carry the bytes as given, so the sender puts the text in canonical form
        # first (RFC 2046 section 4.1.1).
        msg = message()
        given = text if cte in ("7bit", "8bit") else canonical(text)
        msg.add_attachment(given, maintype="text", subtype="plain", cte=cte, filename="t.txt")
        write("bytes-%s-%s" % (cte, text_name), msg, canonical(text))
        # From text: Python ends every line, the last one included, with a line break (an
        # empty text is one empty line).
        msg = message()
        msg.add_attachment(text.decode("latin-1"), subtype="plain", charset="iso-8859-1", cte=cte,
                           filename="t.txt")
        lines = canonical(text)
        if not lines.endswith(b"\r\n"):
            lines += b"\r\n"
        write("text-%s-%s" % (cte, text_name), msg, lines)
)PY";

class DecoderPythonTest : public dectest::DecoderTest {};

TEST_F(DecoderPythonTest, TextAttachmentsArriveByteForByte) {
  kvtest::TempDir dir;
  kvtest::ProcessResult written = kvtest::RunPython(kWriter, {dir.Path()});
  ASSERT_EQ(written.ExitCode, 0) << written.Stderr;
  std::vector<std::string> cases;
  for (size_t start = 0, end; (end = written.Stdout.find('\n', start)) != std::string::npos;
       start = end + 1)
    cases.push_back(written.Stdout.substr(start, end - start));
  // 13 texts, 4 transfer encodings, from bytes and from text; Latin-1 is no 7bit text.
  ASSERT_EQ(cases.size(), 13u * 4 * 2 - 2);

  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    auto message = dectest::Load(kvtest::ReadFile(dir.File(name + ".eml")));
    EXPECT_EQ(dectest::BodyOf(*message), std::vector<std::string>{"See the attachment."});
    ASSERT_EQ(message->Attachments()->Count(), 1);
    const TkvAttItem& item = *message->Attachments()->Items(0);
    EXPECT_EQ(item.FileName.str(), "t.txt");
    EXPECT_EQ(dectest::DataOf(item), kvtest::ReadFile(dir.File(name + ".expected")));
  }
}

}  // namespace

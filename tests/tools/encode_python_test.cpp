// Messages of every kind written by `kvmail encode` and read back by an independent parser,
// Python's email package (policy default): addresses, subject, body text, and every part's
// type, name, transfer encoding and bytes must be what went in.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/testsupport.h"
#include "tools/encode_testing.h"

namespace {

using encodetest::Hex;

// Text lines, each followed by CR LF (as a file) or by LF (as the reader gives text back).
std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}
// The expected side of CrLf: a test writes a file with CrLf and compares with Lf of the same
// lines. The last line gets its break as well, so an empty list gives empty text and a list with
// one empty line gives a single break.
std::string Lf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The same count and seed give the same bytes on each run, so a failing attachment can be rebuilt.
// A count of 0 gives an empty string, used for an empty attachment.
std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes += static_cast<char>(random() & 0xFF);
  return bytes;
}

// ISO-8859-1 text in UTF-8, as the reader gives decoded header text back.
std::string Utf8FromLatin1(const std::string& latin1) {
  std::string text;
  // A Latin-1 byte is its own code point, so values from 128 to 255 need exactly two UTF-8 bytes.
  // E9 gives C0 | 3 = C3 and 80 | 29 = A9. The unsigned type matters: a negative char would pass
  // the test for ASCII.
  for (unsigned char c : latin1) {
    if (c < 128) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

// The facts the reader prints, built up in its order.
class Facts {
 public:
  // The name goes in as hex because it may hold blanks or other characters that would blur the
  // fields of the line. As in the other builders, the returned reference lets a test chain its
  // facts in the order in which they are to be read.
  Facts& Address(const std::string& kind, const std::string& name, const std::string& address) {
    text_ += kind + " " + Hex(name) + " " + address + "\n";
    return *this;
  }
  // The subject as the reader decodes it and as it stands in the header.
  Facts& Subject(const std::string& decoded, const std::string& raw) {
    // The two fixed lines at the end make a date and a message id part of every expectation that
    // has a subject, without a test asking for them.
    text_ +=
        "subject " + Hex(decoded) + "\nsubject-raw " + Hex(raw) + "\ndate yes\nmessage-id yes\n";
    return *this;
  }
  // For a plain ASCII subject, which stands in the header just as it reads.
  Facts& Subject(const std::string& subject) { return Subject(subject, subject); }
  // A defect the reader notes in a header.
  Facts& Defect(const std::string& header, const std::string& defect) {
    text_ += "defect " + header + " " + defect + "\n";
    return *this;
  }
  // Opens a container: the facts up to the matching End are its parts. Containers may nest, and
  // then the inner one must be ended first.
  Facts& Multipart(const std::string& type) {
    text_ += "multipart " + type + "\n";
    return *this;
  }
  Facts& End(const std::string& type) {
    text_ += "end " + type + "\n";
    return *this;
  }
  // A leaf part; name "" for none, disposition "-" for none.
  Facts& Part(const std::string& type, const std::string& name, const std::string& disposition,
              const std::string& encoding, const std::string& data) {
    // The data is what remains once the transfer encoding is undone; the encoding's name is a
    // field of its own, so a part with the right bytes in the wrong encoding still fails.
    text_ += "part " + type + " " + Hex(name) + " " + disposition + " " + encoding + " " +
             Hex(data) + "\n";
    return *this;
  }
  Facts& Attachment(const std::string& type, const std::string& name, const std::string& encoding,
                    const std::string& data) {
    // Parts that serve as the message's text are stated through Part with "-" instead, so a body
    // that goes out marked as an attachment is noticed.
    return Part(type, name, "attachment", encoding, data);
  }
  Facts& UUText(const std::string& text) {
    // The text that stands outside the uuencoded blocks; each block follows as a UU fact with its
    // name and decoded bytes.
    text_ += "uutext " + Hex(text) + "\n";
    return *this;
  }
  Facts& UU(const std::string& name, const std::string& data) {
    text_ += "uu " + Hex(name) + " " + Hex(data) + "\n";
    return *this;
  }
  // The reference points into the object. A chain that starts from a temporary keeps it valid up
  // to the end of the full expression, which is enough for the comparison in EXPECT_EQ.
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Lines that begin with a dot matter because mail transport gives a leading dot a meaning, and
// encoders may double it; here each must come back with the dots it had. All lines are short
// ASCII, so the text is expected as 7bit, trailing blanks included.
const std::vector<std::string> kBodyLines = {"Dear team,", ".",          ".hidden", "..",
                                             "  indented", "trailing  ", "",        "end"};

class EncodeCrossCheck : public ::testing::Test {
 protected:
  // Returns the full path for use in an option, while the expected facts carry just the bare name,
  // so a folder that slips into a part's name is noticed.
  std::string File(const std::string& name, const std::string& bytes) {
    std::string path = dir_.File(name);
    kvtest::WriteFile(path, bytes);
    return path;
  }

  // What the reader finds in the message that `kvmail encode` writes for the options; every
  // message has the sender "Tester <tester@example.com>" unless the options give another.
  std::string Read(std::vector<std::string> options) {
    std::vector<std::string> argv = {kvtest::BinPath("kvmail"), "encode", "--from",
                                     "Tester <tester@example.com>"};
    argv.insert(argv.end(), options.begin(), options.end());
    kvtest::ProcessResult encoded = kvtest::RunProcess(argv);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. A
    // failed run therefore goes on, and the test's own comparison is likely to fail as well.
    EXPECT_EQ(encoded.ExitCode, 0) << encoded.Stderr;
    EXPECT_EQ(encoded.Stderr, "");
    // The message is kept before it is parsed, so it can be looked at when the reader fails. The
    // name comes from the running test, so a test that calls Read several times, as
    // HtmlAndRtfBodies does, uses one name for all its messages.
    kvtest::WriteFile(
        kvtest::ArtifactPath(
            "encode_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".eml"),
        encoded.Stdout);
    kvtest::ProcessResult read = kvtest::RunPython(
        kvtest::ReadFile(kvtest::DataPath("encoder/read_message.py")), {}, encoded.Stdout);
    EXPECT_EQ(read.ExitCode, 0) << read.Stderr;
    return read.Stdout;
  }

  // Returned by value: the chain yields a reference to a temporary, and the copy is made before
  // that temporary ends. Tests that pass --from-name start from Facts() instead.
  static Facts Tester() { return Facts().Address("from", "Tester", "tester@example.com"); }

  // GoogleTest builds a new fixture object for each test, so equal names such as body.txt do not
  // meet across tests.
  kvtest::TempDir dir_;
};

TEST_F(EncodeCrossCheck, TextSevenBitWithDotLines) {
  std::string body = File("body.txt", CrLf(kBodyLines));
  // The dot in "J. Smith" and the comma in "Roe, Jane" need quoting in a header; an unquoted comma
  // would split the name into two addresses. The --bcc address has no fact, so its appearance
  // among the recipients would fail the comparison.
  EXPECT_EQ(Read({"--to", "J. Smith <js@example.org>", "--to", "Roe, Jane <jr@example.org>", "--cc",
                  "cc@example.org", "--bcc", "secret@example.org", "--subject", "Text 7bit",
                  "--body", body}),
            Tester()
                .Address("to", "J. Smith", "js@example.org")
                .Address("to", "Roe, Jane", "jr@example.org")
                .Address("cc", "", "cc@example.org")
                .Subject("Text 7bit")
                .Part("text/plain", "", "-", "7bit", Lf(kBodyLines))
                .Text());
}

TEST_F(EncodeCrossCheck, TextQuotedPrintableForALongLine) {
  std::string long_line;
  // The 30 pieces make one line of 260 characters (10 of 8 and 20 of 9). Each holds an equals
  // sign, which quoted-printable must escape.
  for (int i = 0; i < 30; ++i) long_line += "word" + std::to_string(i) + " = ";
  // The 300 letters have no blank at which to break, so only soft line breaks can shorten them.
  // Blanks and the tab at a line's end must be encoded, since transport may strip them there.
  std::vector<std::string> lines = {
      "short", long_line, std::string(300, 'x'), ".", "ends with blanks  ", "tab\t"};
  std::string body = File("body.txt", CrLf(lines));
  EXPECT_EQ(Read({"--to", "r@example.org", "--subject", "QP", "--body", body}),
            Tester()
                .Address("to", "", "r@example.org")
                .Subject("QP")
                .Part("text/plain", "", "-", "quoted-printable", Lf(lines))
                .Text());
}

TEST_F(EncodeCrossCheck, Latin1NamesSubjectAndText) {
  std::vector<std::string> lines = {"Caf\xe9 cr\xe8me = 2 \xa4", ".", "fin\t", "\xff\xfe"};
  std::string body = File("body.txt", CrLf(lines));
  std::string subject = "Caf\xe9 cr\xe8me";
  // The sender's name changes while the address from Read stays. The names and the decoded subject
  // are expected in UTF-8, the body as its Latin-1 bytes. In the raw subject an underscore stands
  // for the blank and =E9 for the accented letter.
  EXPECT_EQ(Read({"--charset", "iso-8859-1", "--from-name", "Jos\xe9 M\xfcller", "--to",
                  "Ren\xe9"
                  "e <r@example.org>",
                  "--subject", subject, "--body", body}),
            // The names and the subject are encoded words labelled iso-8859-1 (RFC 2047): the
            // reader decodes them to the text that was given, without a defect.
            Facts()
                .Address("from", Utf8FromLatin1("Jos\xe9 M\xfcller"), "tester@example.com")
                .Address("to",
                         Utf8FromLatin1("Ren\xe9"
                                        "e"),
                         "r@example.org")
                .Subject(Utf8FromLatin1(subject), "=?iso-8859-1?Q?Caf=E9_cr=E8me?=")
                .Part("text/plain", "", "-", "quoted-printable", Lf(lines))
                .Text());
}

TEST_F(EncodeCrossCheck, Iso2022jpNamesSubjectAndText) {
  // ESC $ B switches to two-byte characters and ESC ( B back to ASCII, so the blank between the
  // names is a plain one. Within the two-byte stretch bytes such as '@' or ':' are halves of a
  // character and must not be taken for punctuation.
  const std::string yamada = "\x1b$B;3ED\x1b(B \x1b$BB@O:\x1b(B";  // Yamada Taro
  const std::string yamada_utf8 = "\xe5\xb1\xb1\xe7\x94\xb0 \xe5\xa4\xaa\xe9\x83\x8e";
  const std::string hello = "\x1b$B$3$s$K$A$O\x1b(B";  // konnichiwa
  const std::string hello_utf8 = "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf";
  // One of these bytes is a backslash, here half of a character. Escaping it as in a quoted string
  // would damage the name in the Cc header.
  const std::string nihongo = "\x1b$BF|K\\8l\x1b(B";  // nihongo
  const std::string nihongo_utf8 = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
  // Every byte of ISO-2022-JP text is below 128, which is why the body is expected as 7bit
  // although it is not ASCII text.
  std::vector<std::string> lines = {hello, ".", nihongo};
  std::string body = File("body.txt", CrLf(lines));
  EXPECT_EQ(
      Read({"--charset", "iso-2022-jp", "--from-name", yamada, "--to", hello + " <k@example.jp>",
            "--cc", nihongo + " <n@example.jp>", "--subject", nihongo, "--body", body}),
      Facts()
          .Address("from", yamada_utf8, "tester@example.com")
          .Address("to", hello_utf8, "k@example.jp")
          .Address("cc", nihongo_utf8, "n@example.jp")
          .Subject(nihongo_utf8, "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=")
          .Part("text/plain", "", "-", "7bit", Lf(lines))
          .Text());
}

TEST_F(EncodeCrossCheck, MixedWithBase64QuotedPrintableAndSevenBitAttachments) {
  std::vector<std::string> notes = {"Notes \xe9t\xe9", ".", ".x",
                                    "a = b ",          "",  std::string(200, 'n')};
  std::string eml_body = CrLf({".", ".line", "end"});
  std::string body = File("body.txt", CrLf(kBodyLines));
  std::vector<std::string> options = {"--to",  "r@example.org", "--subject",
                                      "Mixed", "--body",        body};
  Facts expected = Tester()
                       .Address("to", "", "r@example.org")
                       .Subject("Mixed")
                       .Multipart("multipart/mixed")
                       .Part("text/plain", "", "-", "7bit", Lf(kBodyLines));
  // The sizes cover the ends of base64: nothing at all, one byte with two padding characters, and
  // 57 bytes, which fill one line of 76 characters exactly (57 / 3 * 4). The larger ones need
  // several lines and leave one or two bytes over.
  for (size_t size : {0u, 1u, 57u, 100u, 1000u, 4097u}) {
    std::string name = "random" + std::to_string(size) + ".bin";
    std::string data = RandomBytes(size, static_cast<unsigned>(size));
    // The option and its fact are added in the same step, because the parts are expected in the
    // order of the --attach options.
    options.insert(options.end(), {"--attach", File(name, data)});
    expected.Attachment("application/octet-stream", name, "base64", data);
  }
  options.insert(options.end(), {"--attach", File("notes.txt", CrLf(notes))});
  expected.Attachment("text/plain", "notes.txt", "quoted-printable", Lf(notes));
  options.insert(options.end(),
                 {"--attach", File("inner.eml", "Subject: inner\r\n\r\n" + eml_body)});
  // The reader reports an attached message as its subject, a bar and its text. MIME allows neither
  // base64 nor quoted-printable for message/rfc822, so this part has to go out as 7bit.
  expected.Attachment("message/rfc822", "inner.eml", "7bit", "inner|" + Lf({".", ".line", "end"}));
  expected.End("multipart/mixed");
  EXPECT_EQ(Read(options), expected.Text());
}

TEST_F(EncodeCrossCheck, MultipartAlternative) {
  std::vector<std::string> plain = {"Plain text", "."};
  std::vector<std::string> html = {"<p>Rich text</p>", "<p>caf\xe9</p>"};
  // Files with these names become the alternatives themselves, with neither a name nor a
  // disposition. The plain one is expected as quoted-printable although it is short ASCII, unlike
  // text given through --body, which stays 7bit.
  EXPECT_EQ(Read({"--to", "r@example.org", "--subject", "Alternative", "--attach",
                  File("_alt.txt", CrLf(plain)), "--attach", File("_alt.html", CrLf(html))}),
            Tester()
                .Address("to", "", "r@example.org")
                .Subject("Alternative")
                .Multipart("multipart/alternative")
                .Part("text/plain", "", "-", "quoted-printable", Lf(plain))
                .Part("text/html", "", "-", "quoted-printable", Lf(html))
                .End("multipart/alternative")
                .Text());
}

TEST_F(EncodeCrossCheck, AlternativeNestedInMixed) {
  std::vector<std::string> html = {"<p>Rich text</p>"};
  std::string pdf = "%PDF-1.4\n" + RandomBytes(300, 3);
  std::string body = File("body.txt", CrLf(kBodyLines));
  // The --body text takes the place of the plain alternative. The PDF is no alternative to it, so
  // the pair sits in a container of its own inside the mixed one, which must be ended before the
  // attachment.
  EXPECT_EQ(Read({"--to", "r@example.org", "--subject", "Nested", "--body", body, "--attach",
                  File("_alt.html", CrLf(html)), "--attach", File("report.pdf", pdf)}),
            Tester()
                .Address("to", "", "r@example.org")
                .Subject("Nested")
                .Multipart("multipart/mixed")
                .Multipart("multipart/alternative")
                .Part("text/plain", "", "-", "7bit", Lf(kBodyLines))
                .Part("text/html", "", "-", "quoted-printable", Lf(html))
                .End("multipart/alternative")
                .Attachment("application/pdf", "report.pdf", "base64", pdf)
                .End("multipart/mixed")
                .Text());
}

TEST_F(EncodeCrossCheck, SingleAttachmentIsTheBody) {
  // The opening bytes hold a CR LF, a lone LF and a byte above 127, so a conversion of line breaks
  // or a loss of the eighth bit would show at once.
  std::string png = "\x89PNG\r\n\x1a\n" + RandomBytes(500, 4);
  // With neither a body nor a second part there is no Multipart fact: the message itself is the
  // attachment and keeps its name and disposition.
  EXPECT_EQ(
      Read({"--to", "r@example.org", "--subject", "Picture", "--attach", File("picture.png", png)}),
      Tester()
          .Address("to", "", "r@example.org")
          .Subject("Picture")
          .Attachment("image/png", "picture.png", "base64", png)
          .Text());
}

TEST_F(EncodeCrossCheck, HtmlAndRtfBodies) {
  std::vector<std::string> html = {"<html>", "<p>caf\xe9 = 1</p>", ".", "</html>"};
  std::string rtf = "{\\rtf1\\ansi caf\\'e9}\r\n";
  // The bytes of an attached file are taken without --charset even though E9 is no UTF-8 here; the
  // automatic choice refuses such bytes in a --body file.
  EXPECT_EQ(
      Read({"--subject", "HTML", "--attach", File("_htmbody.htm", CrLf(html))}),
      Tester().Subject("HTML").Part("text/html", "", "-", "quoted-printable", Lf(html)).Text());
  // The file ends in CR LF and the expected text in LF, because the reader gives text parts back
  // with LF even when they travelled as base64.
  EXPECT_EQ(Read({"--subject", "RTF", "--attach", File("_rtfbody.rtf", rtf)}),
            Tester()
                .Subject("RTF")
                .Part("text/rtf", "", "-", "base64", "{\\rtf1\\ansi caf\\'e9}\n")
                .Text());
  // The same lines as a --body file, made HTML by --content-type. Naming us-ascii lets the 8-bit
  // byte through instead of ending in an error, and it must come back unchanged.
  EXPECT_EQ(
      Read({"--charset", "us-ascii", "--subject", "Page", "--content-type", "text/html", "--body",
            File("page.html", CrLf(html))}),
      Tester().Subject("Page").Part("text/html", "", "-", "quoted-printable", Lf(html)).Text());
}

TEST_F(EncodeCrossCheck, UUBlocks) {
  // A full uuencoded line holds 45 bytes: 90 bytes fill two lines exactly, while 100 leave a short
  // line of 10, which is no multiple of 3 and so needs padding.
  std::string first = RandomBytes(90, 5);
  std::string second = RandomBytes(100, 6);
  std::string body = File("body.txt", CrLf(kBodyLines));
  // No Part or Multipart facts: with --uu the message is one text, in which the blocks follow the
  // body in the order of the options.
  EXPECT_EQ(Read({"--uu", "--to", "r@example.org", "--subject", "UU", "--body", body, "--attach",
                  File("first.bin", first), "--attach", File("second.bin", second)}),
            Tester()
                .Address("to", "", "r@example.org")
                .Subject("UU")
                .UUText(Lf(kBodyLines))
                .UU("first.bin", first)
                .UU("second.bin", second)
                .Text());
}

TEST_F(EncodeCrossCheck, NamesAndSubjectsOfAnyBytesKeepTheHeaderBlockWhole) {
  // A name of 243 characters, far beyond one header line and with no blank in its first 241. The
  // dot makes quoting necessary, and the name must come back without a break or blank put into it.
  std::string long_name = std::string(240, 'n') + ". x";
  // A CR LF inside a name or the subject must become one blank, so that the words behind it stay
  // in the same header; at the end of the subject it vanishes. A single quote mark inside a name
  // is kept, but the pair around J in the Cc name is dropped. Without --body the message still has
  // an empty text part.
  EXPECT_EQ(Read({"--from-name", "Boss <the> [x]",
                  "--to",        "Roe, Jane <a@example.org>",
                  "--to",        "a\"b <b@example.org>",
                  "--to",        "x\\y <c@example.org>",
                  "--to",        "(c) d: e; f@g <d@example.org>",
                  "--to",        "Line\r\nBcc: evil@example.net <e@example.org>",
                  "--to",        long_name + " <f@example.org>",
                  "--cc",        "Joe \"J\" Smith <g@example.org>",
                  "--subject",   "Hello\r\nBcc: evil@example.net\r\n",
                  "--header",    "X-Note: one\r\nBcc: evil@example.net"}),
            Facts()
                .Address("from", "Boss <the> [x]", "tester@example.com")
                .Address("to", "Roe, Jane", "a@example.org")
                .Address("to", "a\"b", "b@example.org")
                .Address("to", "x\\y", "c@example.org")
                .Address("to", "(c) d: e; f@g", "d@example.org")
                .Address("to", "Line Bcc: evil@example.net", "e@example.org")
                .Address("to", long_name, "f@example.org")
                .Address("cc", "Joe J Smith", "g@example.org")
                .Subject("Hello Bcc: evil@example.net")
                .Part("text/plain", "", "-", "7bit", "")
                .Text());
}

// Header text with 8-bit bytes goes out as RFC 2047 encoded words: a reader
// that knows only the header lines it sees gets back exactly the text that was given, with no
// defect, and no header line carries an 8-bit byte or runs past 78 characters.
constexpr const char* kHeaderReader = R"PY(
import email, sys
from email import policy

def hexof(text):
    return (text or '').encode('utf-8', 'surrogateescape').hex() or '-'

message = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)
for key in message.keys():
    header = message[key]
    for defect in getattr(header, 'defects', ()):
        print('defect', key, type(defect).__name__)
    if key.lower() in ('from', 'to', 'cc'):
        for address in header.addresses:
            print('address', key, hexof(address.display_name), address.addr_spec)
    elif key.lower() == 'subject' or key.lower().startswith('x-'):
        print('text', key, hexof(str(header)))
)PY";

struct HeaderCase {
  std::string Title;
  std::vector<std::string> Options;
  std::vector<std::string> Facts;  // the reader's lines, in its order
};

// Matches the reader script, whose hexof prints "-" for an empty result, so that each line keeps
// its number of fields.
std::string HexOrDash(const std::string& text) {
  return text.empty() ? "-" : Hex(text);
}
// The header's name must be spelled as the message has it, since the script prints the key
// unchanged.
std::string AddressFact(const std::string& header, const std::string& name,
                        const std::string& address) {
  return "address " + header + " " + HexOrDash(name) + " " + address;
}
std::string TextFact(const std::string& header, const std::string& text) {
  return "text " + header + " " + HexOrDash(text);
}

TEST(EncodeHeaderWords, EightBitHeaderTextReadsBackAsGiven) {
  kvtest::TempDir dir;
  // Nine pieces of 20 characters and "fin" make 183, more than one encoded word of at most 75
  // characters can hold. Decoders drop the blank between neighbouring encoded words, so the text's
  // own blanks must be encoded inside them to survive.
  std::string long_latin;
  for (int i = 0; i < 9; ++i)
    long_latin +=
        "Caf\xe9 cr\xe8me br\xfbl\xe9"
        "e " +
        std::to_string(i) + " ";
  long_latin += "fin";
  // A long name whose plain words are atoms: only its 8-bit words are encoded words.
  const std::string long_name = "Jos\xe9 " + std::string(60, 'M') +
                                " M\xfcller-L\xfc"
                                "denscheid Jr";
  // Characters of one, two and three bytes side by side: an encoded word must hold whole
  // characters, so a split that counts bytes alone would show as damaged text.
  const std::string snowman =
      "Gr\xc3\xbc\xc3\x9f"
      "e aus K\xc3\xb6ln \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe2\x98\x83";
  const std::string yamada = "\xe5\xb1\xb1\xe7\x94\xb0 \xe5\xa4\xaa\xe9\x83\x8e";
  // The X- facts stand before Subject because the reader follows the order of the headers in the
  // message. X-Long has no blank behind its colon and X-Note has two inside its value; the first
  // makes no difference, the second must be kept.
  const std::vector<HeaderCase> cases = {
      {"ISO-8859-1 names, subject and custom fields",
       {"--charset", "iso-8859-1", "--from-name", "Jos\xe9 M\xfcller, Jr.", "--to",
        "Ren\xe9"
        "e <r@example.org>",
        "--to", "\"" + long_name + "\" <l@example.org>", "--subject", long_latin, "--header",
        "X-Note: caf\xe9  au lait, tr\xe8s bien", "--header", "X-Long:" + long_latin},
       {AddressFact("From", Utf8FromLatin1("Jos\xe9 M\xfcller, Jr."), "tester@example.com"),
        AddressFact("To",
                    Utf8FromLatin1("Ren\xe9"
                                   "e"),
                    "r@example.org"),
        AddressFact("To", Utf8FromLatin1(long_name), "l@example.org"),
        TextFact("X-Note", Utf8FromLatin1("caf\xe9  au lait, tr\xe8s bien")),
        TextFact("X-Long", Utf8FromLatin1(long_latin)),
        TextFact("Subject", Utf8FromLatin1(long_latin))}},
      {"UTF-8 text in a US-ASCII message is labelled utf-8",
       {"--charset", "us-ascii", "--from-name", yamada, "--to", snowman + " <s@example.org>",
        "--subject", snowman, "--header", "X-Snow: \xe2\x98\x83 snow \xe2\x98\x83"},
       {AddressFact("From", yamada, "tester@example.com"),
        AddressFact("To", snowman, "s@example.org"),
        TextFact("X-Snow", "\xe2\x98\x83 snow \xe2\x98\x83"), TextFact("Subject", snowman)}},
      {"8-bit text that is no UTF-8, in a US-ASCII message, is labelled iso-8859-1",
       {"--charset", "us-ascii", "--from-name", "Ren\xe9", "--subject", "caf\xe9 \xff"},
       {AddressFact("From", Utf8FromLatin1("Ren\xe9"), "tester@example.com"),
        TextFact("Subject", Utf8FromLatin1("caf\xe9 \xff"))}},
      {"UTF-8 text in an ISO-2022-JP message (not ISO-2022-JP text) is labelled utf-8",
       {"--charset", "iso-2022-jp", "--subject", yamada},
       {AddressFact("From", "Tester", "tester@example.com"), TextFact("Subject", yamada)}},
  };
  for (const HeaderCase& c : cases) {
    std::string body = dir.File("body.txt");
    kvtest::WriteFile(body, "x\r\n");
    std::vector<std::string> argv = {kvtest::BinPath("kvmail"),     "encode", "--from",
                                     "Tester <tester@example.com>", "--body", body};
    argv.insert(argv.end(), c.Options.begin(), c.Options.end());
    kvtest::ProcessResult encoded = kvtest::RunProcess(argv);
    // Fatal, unlike the checks on single lines below: without a message the rest of the case has
    // nothing to examine.
    ASSERT_EQ(encoded.ExitCode, 0) << c.Title << ": " << encoded.Stderr;
    const std::string& text = encoded.Stdout;
    // Every header line: printable ASCII, at most 78 characters (but To and CC, whose
    // addresses keep a line each), and a continuation line begins with a blank.
    const std::string head = text.substr(0, text.find("\r\n\r\n"));
    size_t start = 0;
    std::string field;
    // The head is cut before its final CR LF, so the last line ends at head.size() and the next
    // start lies beyond it. If the blank line were missing, the head would be the whole text; a
    // line break at its end would then bring one more round with an empty line, which is reported
    // below.
    while (start <= head.size()) {
      size_t end = head.find("\r\n", start);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(start, end - start);
      // A continuation line leaves the field's name as it was, so the exception for To and CC also
      // covers the folded lines of these headers.
      if (!line.empty() && line[0] != ' ' && line[0] != '\t')
        field = line.substr(0, line.find(':'));
      if (field != "To" && field != "CC") {
        EXPECT_LE(line.size(), 78u) << c.Title << ": " << line;
      }
      // As an unsigned value an 8-bit byte is 128 or more and fails; a CR or LF without its
      // partner stays inside the line and fails as well.
      for (unsigned char ch : line) EXPECT_TRUE(ch >= 32 && ch < 127) << c.Title << ": " << line;
      EXPECT_FALSE(line.empty()) << c.Title;
      // Checked in this direction only, because a continuation line may itself contain a colon.
      if (line.find(':') == std::string::npos) {
        EXPECT_TRUE(line[0] == ' ' || line[0] == '\t') << c.Title << ": " << line;
      }
      start = end + 2;
    }
    kvtest::ProcessResult read = kvtest::RunPython(kHeaderReader, {}, text);
    ASSERT_EQ(read.ExitCode, 0) << read.Stderr;
    std::string expected;
    // No case lists a defect, so a single defect line from the reader makes the comparison fail.
    for (const std::string& fact : c.Facts) expected += fact + "\n";
    EXPECT_EQ(read.Stdout, expected) << c.Title << "\n" << head;
  }
}

}  // namespace

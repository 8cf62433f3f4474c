// Messages of every kind written by `kvmail encode` and read back by an independent parser,
// Python's email package (policy default): addresses, subject, body text, and every part's
// type, name, transfer encoding and bytes must be what went in.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  if (bytes.empty()) return "-";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

// Text lines, each followed by CR LF (as a file) or by LF (as the reader gives text back).
std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}
std::string Lf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes += static_cast<char>(random() & 0xFF);
  return bytes;
}

// Each byte of 128 or more as U+FFFD, as the reader shows 8-bit header bytes it cannot decode.
std::string WithReplacementCharacters(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes)
    text += c >= 128 ? std::string("\xef\xbf\xbd") : std::string(1, static_cast<char>(c));
  return text;
}

// The facts the reader prints, built up in its order.
class Facts {
 public:
  Facts& Address(const std::string& kind, const std::string& name, const std::string& address) {
    text_ += kind + " " + Hex(name) + " " + address + "\n";
    return *this;
  }
  // The subject as the reader decodes it and as it stands in the header.
  Facts& Subject(const std::string& decoded, const std::string& raw) {
    text_ +=
        "subject " + Hex(decoded) + "\nsubject-raw " + Hex(raw) + "\ndate yes\nmessage-id yes\n";
    return *this;
  }
  Facts& Subject(const std::string& subject) { return Subject(subject, subject); }
  // A defect the reader notes in a header.
  Facts& Defect(const std::string& header, const std::string& defect) {
    text_ += "defect " + header + " " + defect + "\n";
    return *this;
  }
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
    text_ += "part " + type + " " + Hex(name) + " " + disposition + " " + encoding + " " +
             Hex(data) + "\n";
    return *this;
  }
  Facts& Attachment(const std::string& type, const std::string& name, const std::string& encoding,
                    const std::string& data) {
    return Part(type, name, "attachment", encoding, data);
  }
  Facts& UUText(const std::string& text) {
    text_ += "uutext " + Hex(text) + "\n";
    return *this;
  }
  Facts& UU(const std::string& name, const std::string& data) {
    text_ += "uu " + Hex(name) + " " + Hex(data) + "\n";
    return *this;
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

const std::vector<std::string> kBodyLines = {"Dear team,", ".",          ".hidden", "..",
                                             "  indented", "trailing  ", "",        "end"};

class EncodeCrossCheck : public ::testing::Test {
 protected:
  std::string File(const std::string& name, const std::string& bytes) {
    std::string path = dir_.File(name);
    kvtest::WriteFile(path, bytes);
    return path;
  }

  // What the reader finds in the message that `kvmail encode` writes for the options; every
  // message has the sender "Tester <tester@example.com>" unless the options give another.
  std::string Read(std::vector<std::string> options) {
    std::vector<std::string> argv = {kvtest::BinPath("kvmail"), "encode", "--from", "Tester <tester@example.com>"};
    argv.insert(argv.end(), options.begin(), options.end());
    kvtest::ProcessResult encoded = kvtest::RunProcess(argv);
    EXPECT_EQ(encoded.ExitCode, 0) << encoded.Stderr;
    EXPECT_EQ(encoded.Stderr, "");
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

  static Facts Tester() { return Facts().Address("from", "Tester", "tester@example.com"); }

  kvtest::TempDir dir_;
};

TEST_F(EncodeCrossCheck, TextSevenBitWithDotLines) {
  std::string body = File("body.txt", CrLf(kBodyLines));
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
  for (int i = 0; i < 30; ++i) long_line += "word" + std::to_string(i) + " = ";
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
  EXPECT_EQ(Read({"--charset", "iso-8859-1", "--from-name", "Jos\xe9 M\xfcller", "--to",
                  "Ren\xe9"
                  "e <r@example.org>",
                  "--subject", subject, "--body", body}),
            // The reader marks the 8-bit bytes of these headers as undecodable, and keeps them.
            Facts()
                .Defect("From", "UndecodableBytesDefect")
                .Defect("From", "UndecodableBytesDefect")
                .Defect("To", "UndecodableBytesDefect")
                .Address("from", "Jos\xe9 M\xfcller", "tester@example.com")
                .Address("to",
                         "Ren\xe9"
                         "e",
                         "r@example.org")
                .Subject(WithReplacementCharacters(subject), subject)
                .Part("text/plain", "", "-", "quoted-printable", Lf(lines))
                .Text());
}

TEST_F(EncodeCrossCheck, Iso2022jpNamesSubjectAndText) {
  const std::string yamada = "\x1b$B;3ED\x1b(B \x1b$BB@O:\x1b(B";  // Yamada Taro
  const std::string yamada_utf8 = "\xe5\xb1\xb1\xe7\x94\xb0 \xe5\xa4\xaa\xe9\x83\x8e";
  const std::string hello = "\x1b$B$3$s$K$A$O\x1b(B";  // konnichiwa
  const std::string hello_utf8 = "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf";
  const std::string nihongo = "\x1b$BF|K\\8l\x1b(B";  // nihongo
  const std::string nihongo_utf8 = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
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
  for (size_t size : {0u, 1u, 57u, 100u, 1000u, 4097u}) {
    std::string name = "random" + std::to_string(size) + ".bin";
    std::string data = RandomBytes(size, static_cast<unsigned>(size));
    options.insert(options.end(), {"--attach", File(name, data)});
    expected.Attachment("application/octet-stream", name, "base64", data);
  }
  options.insert(options.end(), {"--attach", File("notes.txt", CrLf(notes))});
  expected.Attachment("text/plain", "notes.txt", "quoted-printable", Lf(notes));
  options.insert(options.end(),
                 {"--attach", File("inner.eml", "Subject: inner\r\n\r\n" + eml_body)});
  expected.Attachment("message/rfc822", "inner.eml", "7bit", "inner|" + Lf({".", ".line", "end"}));
  expected.End("multipart/mixed");
  EXPECT_EQ(Read(options), expected.Text());
}

TEST_F(EncodeCrossCheck, MultipartAlternative) {
  std::vector<std::string> plain = {"Plain text", "."};
  std::vector<std::string> html = {"<p>Rich text</p>", "<p>caf\xe9</p>"};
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
  std::string png = "\x89PNG\r\n\x1a\n" + RandomBytes(500, 4);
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
  EXPECT_EQ(
      Read({"--subject", "HTML", "--attach", File("_htmbody.htm", CrLf(html))}),
      Tester().Subject("HTML").Part("text/html", "", "-", "quoted-printable", Lf(html)).Text());
  EXPECT_EQ(Read({"--subject", "RTF", "--attach", File("_rtfbody.rtf", rtf)}),
            Tester()
                .Subject("RTF")
                .Part("text/rtf", "", "-", "base64", "{\\rtf1\\ansi caf\\'e9}\n")
                .Text());
  EXPECT_EQ(
      Read({"--subject", "Page", "--content-type", "text/html", "--body",
            File("page.html", CrLf(html))}),
      Tester().Subject("Page").Part("text/html", "", "-", "quoted-printable", Lf(html)).Text());
}

TEST_F(EncodeCrossCheck, UUBlocks) {
  std::string first = RandomBytes(90, 5);
  std::string second = RandomBytes(100, 6);
  std::string body = File("body.txt", CrLf(kBodyLines));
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
  std::string long_name = std::string(240, 'n') + ". x";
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

}  // namespace

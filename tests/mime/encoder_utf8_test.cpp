// UTF-8 messages (csUTF8): the text part's label and transfer encoding, text that claims to be
// UTF-8 and is not, the charset of text attachments, non-ASCII file names (RFC 2231 and RFC
// 2047), and long header text folded into encoded words (read back by Python's email package).
#include <gtest/gtest.h>

#include <regex>

#include "codecs/base64.h"
#include "codecs/headerwords.h"
#include "mime/encoder_support.h"
#include "mime/encoder_testing.h"

namespace {

using enctest::EncoderTest;
using enctest::Text;

// The text after the header block.
std::string BodyOf(const std::string& text) {
  // The first empty line ends the header block, so later empty lines stay part of the body. The
  // text must contain one, as the search result is used unchecked; the 4 skips both CR LF pairs.
  return text.substr(text.find("\r\n\r\n") + 4);
}

// The bytes of base64 lines (each ended by CR LF).
std::string DecodedBase64Lines(const std::string& lines) {
  std::string decoded;
  // Lines are decoded one at a time and the bytes joined. This works because a full line of 76
  // characters is 19 whole groups of four, 57 bytes, so no group runs over a line end.
  for (size_t start = 0; start < lines.size();) {
    const size_t end = lines.find("\r\n", start);
    const std::string line = lines.substr(start, end - start);
    std::string bytes;
    Base64Decode(line, bytes, line.size());
    decoded += bytes;
    start = end + 2;
  }
  return decoded;
}

std::string Repeated(const std::string& text, int count) {
  std::string repeated;
  for (int i = 0; i < count; ++i) repeated += text;
  return repeated;
}

// TransferEncoding is both the label expected in the header and the choice of body check: 7bit is
// compared as written, base64 after decoding, quoted-printable by its label alone.
struct TextPartCase {
  std::string Title;
  std::vector<std::string> Body;
  std::string TransferEncoding;
};

TEST_F(EncoderTest, Utf8TextPartIsSevenBitQuotedPrintableOrBase64) {
  // Some literals are split after \x9f because a hex escape takes in every hex digit that follows,
  // and the next letter, e, is one.
  const std::vector<TextPartCase> cases = {
      {"ASCII in short lines", {"Hello", ".x", ""}, "7bit"},
      {"ASCII with a line of 256", {"Hello", std::string(256, 'a')}, "quoted-printable"},
      {"mostly Latin",
       {"Sehr geehrte Damen und Herren, die Gr\xc3\xb6\xc3\x9f"
        "e ist falsch.",
        "Gr\xc3\xbc\xc3\x9f"
        "e"},
       "quoted-printable"},
      {"Japanese", {Repeated("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 10)}, "base64"},
      {"Cyrillic",
       {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80"},
       "base64"},
  };
  for (const TextPartCase& c : cases) {
    auto message = NewMessage();
    message->CharSet = csUTF8;
    for (const std::string& line : c.Body) message->Body()->Add(line);
    const std::string text = enctest::Write(*message);
    // The pattern runs from a line start to the empty line, so the two fields must stand together
    // as the last of the header block.
    EXPECT_NE(text.find("\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"
                        "Content-Transfer-Encoding: " +
                        c.TransferEncoding + "\r\n\r\n"),
              std::string::npos)
        << c.Title << "\n"
        << text;
    if (c.TransferEncoding == "7bit") {
      // The lines must come out unchanged: ".x" gets no second dot, and the empty last line is
      // still written as its own CR LF.
      EXPECT_EQ(BodyOf(text), Text(c.Body)) << c.Title;
    }
    if (c.TransferEncoding == "base64") {
      EXPECT_EQ(DecodedBase64Lines(BodyOf(text)), Text(c.Body)) << c.Title;
    }
  }
}

TEST_F(EncoderTest, LargeBase64TextIsTheBodyWhole) {
  // Several runs of the body writer: lines of 76 characters, the text decoded back exactly.
  auto message = NewMessage();
  message->CharSet = csUTF8;
  std::string expected;
  for (int i = 0; i < 30000; ++i) {
    // The number makes each line distinct, so a lost or swapped line shows. The repeats vary the
    // length: i = 8 gives "8 " and two copies of six bytes, 16 bytes with CR LF, so text lines and
    // base64 lines end at different places.
    std::string line = std::to_string(i) + " " + Repeated("\xe4\xb8\xad\xe6\x96\x87", 1 + i % 7);
    message->Body()->Add(line);
    expected += line + "\r\n";
  }
  const std::string text = enctest::Write(*message);
  ASSERT_NE(text.find("Content-Transfer-Encoding: base64\r\n"), std::string::npos);
  const std::string body = BodyOf(text);
  // The loop stops before the line whose CR LF ends the body, since the last line may be shorter
  // than 76 characters.
  for (size_t start = 0, end; (end = body.find("\r\n", start)) + 2 < body.size(); start = end + 2)
    ASSERT_EQ(end - start, 76u) << "line at " << start;
  EXPECT_EQ(DecodedBase64Lines(body), expected);
}

TEST_F(EncoderTest, TextThatIsNoUtf8IsRepairedInAUtf8Message) {
  // Each byte that is no part of a UTF-8 character becomes U+FFFD, so the label tells the truth.
  auto message = NewMessage();
  message->CharSet = csUTF8;
  message->Subject = "caf\xe9";
  // \xeb opens a three-byte character but a blank follows, so it alone is replaced; the valid
  // \xc3\xa9 after it must survive.
  message->Body()->Add("Zo\xeb \xc3\xa9");
  const std::string text = enctest::Write(*message);
  // The repaired subject is six bytes, 63 61 66 EF BF BD: "caf" gives Y2Fm and U+FFFD gives 77+9,
  // with no padding.
  EXPECT_NE(text.find("\r\nSubject: =?utf-8?B?Y2Fm77+9?=\r\n"), std::string::npos) << text;
  EXPECT_EQ(DecodedBase64Lines(BodyOf(text)), "Zo\xef\xbf\xbd \xc3\xa9\r\n");
  // Writing also changes the message itself: the repaired line replaces the one the caller added.
  EXPECT_EQ(message->Body()->Get(0), "Zo\xef\xbf\xbd \xc3\xa9");
}

TEST_F(EncoderTest, ABodyCheckedAsUtf8IsWrittenAsAnUncheckedOne) {
  // The caller's check only spares the encoder its own reading of the lines: a body that is
  // UTF-8 goes out the same either way, in each of the three transfer encodings.
  const std::vector<std::vector<std::string>> bodies = {
      {"Hello", ".x", ""},
      {"Gr\xc3\xbc\xc3\x9f"
       "e aus K\xc3\xb6ln",
       std::string(300, 'a')},
      {Repeated("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 10), "\xf0\x9f\x98\x80"},
  };
  for (const std::vector<std::string>& body : bodies) {
    std::string texts[2];
    for (auto check :
         {TkvCustomEncoder::BodyText::kUnchecked, TkvCustomEncoder::BodyText::kCheckedUtf8}) {
      // Each run needs its own message, because writing can alter the body lines and the second
      // run would then start from repaired text.
      auto message = NewMessage();
      message->CharSet = csUTF8;
      for (const std::string& line : body) message->Body()->Add(line);
      TMemoryStream out;
      // The encoder is built directly since enctest::Write has no way to pass the check. It works
      // on a raw pointer to the message and on the stream, both declared before it and so
      // destroyed after it.
      TkvMessageEncoder encoder(message.get(), check);
      encoder.Stream = &out;
      encoder.Encode();
      // The comparison serves as the index: 0 for the unchecked run, 1 for the checked one.
      texts[check == TkvCustomEncoder::BodyText::kCheckedUtf8] = out.DataString();
    }
    // Whole texts can be compared because the fixture fixes the date and the Message-ID.
    EXPECT_EQ(texts[1], texts[0]) << body[0];
    EXPECT_NE(texts[0].find("charset=\"utf-8\""), std::string::npos) << body[0];
  }
}

TEST_F(EncoderTest, FormattedUtf8BodyIsLabelledUtf8) {
  auto message = NewMessage();
  message->CharSet = csUTF8;
  message->Body()->Add("<p>caf\xc3\xa9</p>");
  // The type is given without a charset, so the one in the expected line has to come from the
  // message's CharSet.
  message->SetContentType("text/html");
  const std::string text = enctest::Write(*message);
  EXPECT_NE(text.find("\r\nContent-Type: text/html; charset=\"utf-8\"\r\n"
                      "Content-Transfer-Encoding: quoted-printable\r\n\r\n<p>caf=C3=A9</p>\r\n"),
            std::string::npos)
      << text;
}

struct AttachmentCase {
  std::string FileName;
  std::string ContentType;  // empty: the one the registry gives
  std::string Data;
  std::string TypeLine;
};

TEST_F(EncoderTest, TextAttachmentInUtf8NamesItsCharset) {
  // The charset is named only for a text type whose data is valid UTF-8 with at least one
  // non-ASCII character. Plain ASCII, a stray \xe9 and binary data get none, and a charset the
  // caller gave is kept.
  const std::vector<AttachmentCase> cases = {
      {"notes.txt", "", "caf\xc3\xa9\r\n",
       "Content-Type: text/plain; charset=\"utf-8\"; name=\"notes.txt\""},
      {"notes.txt", "", "cafe\r\n", "Content-Type: text/plain; name=\"notes.txt\""},
      {"notes.txt", "", "caf\xe9\r\n", "Content-Type: text/plain; name=\"notes.txt\""},
      {"notes.txt", "text/plain; charset=iso-8859-2", "caf\xc3\xa9\r\n",
       "Content-Type: text/plain; charset=iso-8859-2; name=\"notes.txt\""},
      {"data.bin", "application/octet-stream", "caf\xc3\xa9",
       "Content-Type: application/octet-stream; name=\"data.bin\""},
  };
  for (const AttachmentCase& c : cases) {
    auto message = NewMessage();
    message->Body()->Add("See the attachment.");
    TkvAttItem* item = enctest::Attach(*message, c.FileName, c.Data);
    // This has to follow Attach, where setting the file name fills in the registry's type.
    if (!c.ContentType.empty()) item->ContentType = c.ContentType;
    const std::string text = enctest::Write(*message);
    EXPECT_NE(text.find("\r\n" + c.TypeLine + "\r\n"), std::string::npos) << c.TypeLine << text;
  }
}

TEST_F(EncoderTest, NonAsciiFileNameIsRfc2231AndAnEncodedWord) {
  auto message = NewMessage();
  message->CharSet = csUTF8;
  message->Body()->Add("x");
  enctest::Attach(*message,
                  "Gr\xc3\xbc\xc3\x9f"
                  "e.pdf",
                  "%PDF");
  const std::string text = enctest::Write(*message);
  // The same name is written in two forms: an encoded word in Content-Type and a percent-encoded
  // value in Content-Disposition.
  EXPECT_NE(
      text.find(Text({"Content-Type: application/pdf;", " name=\"=?utf-8?B?R3LDvMOfZS5wZGY=?=\"",
                      "Content-Transfer-Encoding: Base64", "Content-Disposition: attachment;",
                      " filename*=utf-8''Gr%C3%BC%C3%9Fe.pdf"})),
      std::string::npos)
      << text;
}

// The value of an RFC 2231 parameter given as lines: the segments joined, %XX decoded.
std::string JoinedExtendedValue(const std::vector<std::string>& lines) {
  std::string value;
  for (const std::string& line : lines) {
    // In " filename*0*=" the first "*=" is the one after the segment number, so the search finds
    // the start of the value with or without a number.
    std::string segment = line.substr(line.find("*=") + 2);
    if (segment.back() == ';') segment.pop_back();
    value += segment;
  }
  // Only the first segment carries the charset prefix, so it is cut once, after joining:
  // "utf-8''%E6" leaves "%E6".
  value = value.substr(value.find("''") + 2);
  std::string decoded;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%') {
      decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
      // Skips the two hex digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      decoded += value[i];
    }
  }
  return decoded;
}

TEST(ExtendedParameterLines, LongNamesContinueBetweenWholeCharacters) {
  const std::string name = Repeated("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e ", 12) + "(final).txt";
  const std::vector<std::string> lines = ExtendedParameterLines("filename", name, "utf-8");
  // The twelve repeats alone take 360 characters once encoded (nine bytes and a blank, each as
  // %XX), which needs at least five lines of 78.
  ASSERT_GT(lines.size(), 3u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_LE(line.size(), 78u) << line;
    EXPECT_TRUE(line.starts_with(" filename*" + std::to_string(i) + "*=")) << line;
    EXPECT_EQ(line.back() == ';', i + 1 < lines.size()) << line;
    // Each segment holds whole characters: it starts with no continuation byte.
    const size_t value = line.find("*=") + 2 + (i == 0 ? 7 : 0);
    // Continuation bytes are 0x80 to 0xBF, hence the four prefixes. The 7 added for the first line
    // is the length of "utf-8''".
    EXPECT_FALSE(line.substr(value).starts_with("%8") || line.substr(value).starts_with("%9") ||
                 line.substr(value).starts_with("%A") || line.substr(value).starts_with("%B"))
        << line;
  }
  EXPECT_TRUE(lines[0].starts_with(" filename*0*=utf-8''%E6%97%A5")) << lines[0];
  EXPECT_EQ(JoinedExtendedValue(lines), name);
  // A name that fits on one line gets no segment number, just "*=".
  EXPECT_EQ(ExtendedParameterLines("filename", "\xc3\xa9t\xc3\xa9 1.txt", "utf-8"),
            std::vector<std::string>{" filename*=utf-8''%C3%A9t%C3%A9%201.txt"});
}

// Reads a header block with Python's email package and prints each field's decoded text (as
// hexadecimal UTF-8) and its defects.
constexpr const char* kSubjectReader = R"PY(
import email, sys
from email import policy
message = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)
print(str(message['Subject']).encode('utf-8').hex())
print(len(message['Subject'].defects), len(message.defects))
)PY";

TEST(EncodedHeaderFolding, LongNonLatinSubjectFoldsIntoShortWords) {
  // 300 characters of Cyrillic, Greek and Japanese text with blanks between the words.
  std::string subject;
  const std::vector<std::string> words = {
      "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
      "\xce\xba\xcf\x8c\xcf\x83\xce\xbc\xce\xb5",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xa7\xe3\x81\x99"};
  size_t characters = 0;
  for (size_t i = 0; characters < 300; ++i) {
    const std::string& word = words[i % words.size()];
    subject += word;
    // These counts follow the order of the words above: six characters for the first, five for the
    // other two. Changing the list means changing this line.
    characters += i % 3 == 0 ? 6 : 5;  // the characters of the word
    // No blank follows the last word. The loop ends with 48 words and 47 blanks, 303 characters in
    // 639 bytes.
    if (characters < 300) {
      subject += ' ';
      ++characters;
    }
  }
  TEncodedHeader header("Subject: ");
  header.AddText(subject, "utf-8");
  std::string block = "From: a@example.org\r\n";
  // Matches a whole encoded word with its delimiters, because the limit of 75 characters in RFC
  // 2047 counts them too.
  static const std::regex kWord(R"(=\?utf-8\?[BQ]\?[^?]*\?=)");
  for (const std::string& line : header.Lines()) {
    EXPECT_LE(line.size(), 78u) << line;
    for (std::sregex_iterator word(line.begin(), line.end(), kWord), none; word != none; ++word)
      EXPECT_LE(word->str().size(), 75u) << line;
    for (unsigned char c : line) EXPECT_TRUE(c >= 32 && c < 127) << line;
    block += line + "\r\n";
  }
  // 639 bytes make 852 base64 characters, more than ten lines of 78 can hold.
  EXPECT_GT(header.Lines().size(), 10u);
  // The added CR LF is the empty line that ends the header block; the body is empty.
  kvtest::ProcessResult read = kvtest::RunPython(kSubjectReader, {}, block + "\r\n");
  ASSERT_EQ(read.ExitCode, 0) << read.Stderr;
  std::string hex;
  // The unsigned type keeps both table indexes within 0 to 15; 0xD0 gives "d0", in lower case as
  // Python's hex() prints it.
  for (unsigned char c : subject) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  // The zeros are the reader's defect counts for the subject and for the message, so the folding
  // must be well formed as well as decode to the same text.
  EXPECT_EQ(read.Stdout, hex + "\n0 0\n");
}

}  // namespace

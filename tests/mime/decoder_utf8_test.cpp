// UTF-8 messages: charset=utf-8 makes the target csUTF8 in every transfer encoding, a base64
// UTF-8 first part is the body, header texts and file names of a UTF-8 target are UTF-8
// whatever charset their words name, and damaged UTF-8 never loses the rest of the message.
#include <gtest/gtest.h>

#include <string>

#include "codecs/charsets.h"
#include "decoder_testing.h"

namespace {

using dectest::BodyOf;
using dectest::DataOf;
using dectest::Load;

// The words name different charsets so that copying bytes cannot pass for converting them: A3 is
// U+0141 in ISO-8859-2 but the pound sign in ISO-8859-1, and 80 is the euro sign in windows-1252.
// There is no blank line at the end, so each test adds its own Content-Type and closes the header.
const char kHead[] =
    "From: =?iso-8859-2?Q?=A3ukasz?= <l@example.com>\r\n"
    "To: =?koi8-r?B?8NLJ18XU?= <p@example.com>, =?utf-8?Q?Zo=C3=AB?= <z@example.com>\r\n"
    "Subject: =?windows-1252?Q?=80_caf=E9?= =?utf-8?B?4pyT?=\r\n"
    "MIME-Version: 1.0\r\n";

// The space between the two encoded words of the Subject disappears, as RFC 2047 asks, while the
// underscore inside the first one becomes a space. A failed ASSERT leaves only this helper; the
// calling test runs on.
void ExpectUtf8HeaderTexts(const TkvMessage& message) {
  EXPECT_EQ(message.CharSet, csUTF8);
  EXPECT_EQ(message.Subject.str(), "\u20ac caf\u00e9\u2713");
  EXPECT_EQ(message.Sender()->Name.str(), "\u0141ukasz");
  ASSERT_EQ(message.Recipients()->Count(), 2);
  EXPECT_EQ(message.Recipients()->Items(0)->Name.str(), "\u041f\u0440\u0438\u0432\u0435\u0442");
  EXPECT_EQ(message.Recipients()->Items(0)->Address.str(), "p@example.com");
  EXPECT_EQ(message.Recipients()->Items(1)->Name.str(), "Zo\u00eb");
}

TEST(DecoderUtf8, SinglePartInEveryTransferEncoding) {
  struct Case {
    const char* Encoding;
    const char* Data;
  };
  // The "e" after \x9f stands in a literal of its own because it is a hex digit and would be read
  // as part of the escape. The base64 row decodes to lines that end in a bare LF, and these must
  // split into body lines just as CR LF does.
  const Case cases[] = {
      {"7bit", "plain line\r\n"},
      {"8bit",
       "gr\xc3\xbc\xc3\x9f"
       "e\r\nzwei\r\n"},
      {"quoted-printable", "gr=C3=BC=C3=9Fe\r\nzwei\r\n"},
      {"base64", "Z3LDvMOfZQp6d2VpCg==\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Encoding);
    auto message = Load(std::string(kHead) + "Content-Type: text/plain; charset=\"UTF-8\"\r\n" +
                        "Content-Transfer-Encoding: " + c.Encoding + "\r\n\r\n" + c.Data);
    ExpectUtf8HeaderTexts(*message);
    // The 7bit row carries a different, pure ASCII text, so only its charset and header texts are
    // checked.
    if (std::string(c.Encoding) == "7bit") continue;
    EXPECT_EQ(BodyOf(*message), (std::vector<std::string>{"gr\u00fc\u00dfe", "zwei"}));
  }
}

// The boundary is in RFC 2231 form with charset and language left empty: ''b%31 means b1. The
// first file name arrives in two pieces, gr%C3%BC and %C3%9Fe.txt, to be joined and unescaped. The
// second is an ISO-8859-1 word whose single byte E9 must become the two bytes C3 A9.
TEST(DecoderUtf8, Base64FirstPartIsTheBodyAndFileNamesAreUtf8) {
  auto message = Load(std::string(kHead) +
                      "Content-Type: multipart/mixed; boundary*=''b%31\r\n\r\n"
                      "--b1\r\n"
                      "Content-Type: text/plain; charset=utf-8\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n"
                      "Z3LDvMOfZQp6d2VpCg==\r\n"
                      "--b1\r\n"
                      "Content-Type: application/octet-stream\r\n"
                      "Content-Disposition: attachment;\r\n"
                      " filename*0*=utf-8''gr%C3%BC; filename*1*=%C3%9Fe.txt\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n"
                      "AAE=\r\n"
                      "--b1\r\n"
                      "Content-Type: text/plain; name=\"=?iso-8859-1?Q?caf=E9.txt?=\"\r\n\r\n"
                      "x\r\n"
                      "--b1--\r\n");
  ExpectUtf8HeaderTexts(*message);
  EXPECT_EQ(BodyOf(*message), (std::vector<std::string>{"gr\u00fc\u00dfe", "zwei"}));
  ASSERT_EQ(message->Attachments()->Count(), 2);
  EXPECT_EQ(message->Attachments()->Items(0)->FileName.str(), "gr\u00fc\u00dfe.txt");
  // The explicit length is needed: the data starts with a NUL, so a string made from the pointer
  // alone would be empty.
  EXPECT_EQ(DataOf(*message->Attachments()->Items(0)), std::string("\0\1", 2));
  EXPECT_EQ(message->Attachments()->Items(1)->FileName.str(), "caf\u00e9.txt");
}

// Neither the message header nor the outer multipart names a charset. It first appears two levels
// down, after the header words in the input, and must still decide how those words are converted.
TEST(DecoderUtf8, FirstAlternativeInUtf8MakesTheTargetUtf8) {
  auto message = Load(std::string(kHead) +
                      "Content-Type: multipart/mixed; boundary=o\r\n\r\n"
                      "--o\r\n"
                      "Content-Type: multipart/alternative; boundary=i\r\n\r\n"
                      "--i\r\n"
                      "Content-Type: text/plain; charset=utf-8\r\n"
                      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                      "=E2=9C=93 done\r\n"
                      "--i\r\n"
                      "Content-Type: text/html; charset=utf-8\r\n\r\n"
                      "<p>done</p>\r\n"
                      "--i--\r\n"
                      "--o--\r\n");
  ExpectUtf8HeaderTexts(*message);
  EXPECT_EQ(BodyOf(*message), (std::vector<std::string>{"\u2713 done"}));
}

TEST(DecoderUtf8, OlderTargetsKeepTheDecodedBytes) {
  // A message without a charset and one in ISO-8859-1 quoted-printable: words are inserted as
  // their bytes, as before.
  auto plain = Load(std::string(kHead) + "Content-Type: text/plain\r\n\r\nbody\r\n");
  EXPECT_EQ(plain->CharSet, csUSASCII);
  // Each word adds its raw bytes: 80, a space, "caf" and E9 from the windows-1252 word, then E2 9C
  // 93 from the UTF-8 one. The result mixes two charsets.
  EXPECT_EQ(plain->Subject.str(), "\x80 caf\xe9\xe2\x9c\x93");
  auto latin1 = Load(std::string(kHead) +
                     "Content-Type: text/plain; charset=iso-8859-1\r\n"
                     "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=E9\r\n");
  EXPECT_EQ(latin1->CharSet, csISO8859);
  // The byte A3 stays as it is and does not become U+0141, although the word names ISO-8859-2.
  EXPECT_EQ(latin1->Sender()->Name.str(), "\xa3ukasz");
  EXPECT_EQ(BodyOf(*latin1), (std::vector<std::string>{"caf\xe9"}));
}

TEST(DecoderUtf8, DamagedUtf8NeverLosesTheMessage) {
  const std::string long_charset(10000, 'c');
  // The checks after the loop pick inputs by index, so a new input belongs at the end.
  const std::string inputs[] = {
      // A text that claims UTF-8 and is not; an encoded word cut inside a sequence.
      std::string(kHead) + "Content-Type: text/plain; charset=utf-8\r\n\r\n\xff\xfe caf\xe9\r\n",
      "From: a@x\r\nSubject: =?utf-8?B?4pw=?= tail\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n",
      // A bad percent escape and a charset name of 10,000 characters.
      "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n--b\r\n"
      "Content-Disposition: attachment; filename*=utf-8''a%zz%E9\r\n\r\nx\r\n--b--\r\n",
      "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n--b\r\n"
      "Content-Type: text/plain; name*=" +
          long_charset + "''a%E9\r\n\r\nx\r\n--b--\r\n",
      "From: a@x\r\nSubject: =?" + long_charset +
          "?Q?a=E9?=\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n",
  };
  for (const std::string& input : inputs) {
    // Declared outside the macro, which runs its statement in a block of its own; a variable
    // declared there would be gone afterwards.
    std::unique_ptr<TkvMessage> message;
    ASSERT_NO_THROW(message = Load(input));
    EXPECT_EQ(message->CharSet, csUTF8);
    EXPECT_TRUE(IsValidUtf8(message->Subject.str())) << message->Subject.str();
    ASSERT_FALSE(message->Body()->Lines().empty());
    for (int i = 0; i < message->Attachments()->Count(); ++i)
      EXPECT_TRUE(IsValidUtf8(message->Attachments()->Items(i)->FileName.str()));
  }
  auto cut = Load(inputs[1]);
  // "4pw=" holds E2 9C, the first two bytes of a three-byte sequence. Each of them becomes one
  // U+FFFD, and the text after the word is kept.
  EXPECT_EQ(cut->Subject.str(), "\ufffd\ufffd tail");
  auto escaped = Load(inputs[2]);
  ASSERT_EQ(escaped->Attachments()->Count(), 1);
  // "%zz" is no hex escape and stays as written. "%E9" gives a lone byte E9, which is not valid
  // UTF-8 and becomes U+FFFD.
  EXPECT_EQ(escaped->Attachments()->Items(0)->FileName.str(), "a%zz\ufffd");
  // A part's Content-Type is read as a short text: the cut leaves a name of the charset's
  // first bytes, still a plain UTF-8 name.
  auto unknown = Load(inputs[3]);
  ASSERT_EQ(unknown->Attachments()->Count(), 1);
  EXPECT_EQ(unknown->Attachments()->Items(0)->FileName.str().find_first_not_of('c'),
            std::string::npos);
}

}  // namespace

// A NUL byte is a byte of the message like any other: wherever it stands (in a text part, in 7bit
// or 8bit data, in a header line, in decoded quoted-printable or base64 text) every part after it
// is still read and every byte kept. A NUL inside base64 data is a character outside the alphabet
// and ends in the kept raw message, with the parts before it whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder_testing.h"

namespace {

using namespace std::string_literals;

class DecoderNulTest : public dectest::DecoderTest {};

// A multipart/mixed message: the text part, then a 7bit, an 8bit and a base64 attachment.
struct Pieces {
  std::string Subject = "nul";
  std::string Text = "first line\r\nsecond line";
  std::string SevenBitHeaders = "Content-Type: text/plain; name=\"a.txt\"\r\n";
  std::string SevenBit = "seven\r\nbit";
  std::string EightBit = "caf\xe9\r\n8bit";
  std::string Base64 = "QUJD\r\nREVG";
};

std::string Compose(const Pieces& p) {
  return "From: a@x\r\nSubject: " + p.Subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\n" +
         p.Text + "\r\n--b\r\n" + p.SevenBitHeaders + "Content-Transfer-Encoding: 7bit\r\n\r\n" +
         p.SevenBit +
         "\r\n--b\r\nContent-Type: text/plain; name=\"b.txt\"\r\nContent-Transfer-Encoding: "
         "8bit\r\n\r\n" +
         p.EightBit +
         "\r\n--b\r\nContent-Type: application/octet-stream; name=\"c.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         p.Base64 + "\r\n--b--\r\n";
}

TEST_F(DecoderNulTest, EveryPartIsReadAndEveryByteKept) {
  struct Case {
    const char* where;
    Pieces pieces;
    std::vector<std::string> body;
    std::vector<std::string> data;  // a.txt, b.txt, c.bin
  };
  const std::vector<std::string> body = {"first line", "second line"};
  const std::vector<std::string> data = {"seven\r\nbit", "caf\xe9\r\n8bit", "ABCDEF"};
  std::vector<Case> cases;
  {
    Case c{"first text part", {}, {"first line", "sec\0ond"s, "\0"s}, data};
    c.pieces.Text = "first line\r\nsec\0ond\r\n\0"s;
    cases.push_back(c);
  }
  {
    Case c{"7bit attachment", {}, body, {"\0seven\r\nb\0it\0"s, data[1], data[2]}};
    c.pieces.SevenBit = "\0seven\r\nb\0it\0"s;
    cases.push_back(c);
  }
  {
    Case c{"8bit attachment", {}, body, {data[0], "caf\xe9\0\r\n\0\r\n8bit"s, data[2]}};
    c.pieces.EightBit = "caf\xe9\0\r\n\0\r\n8bit"s;
    cases.push_back(c);
  }
  {
    Case c{"message header", {}, body, data};
    c.pieces.Subject = "n\0l"s;
    cases.push_back(c);
  }
  {
    Case c{"part header", {}, body, data};
    c.pieces.SevenBitHeaders = "X-Note: \0\r\nContent-Type: text/plain; name=\"a.txt\"\r\n"s;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    auto message = dectest::Load(Compose(c.pieces));
    EXPECT_EQ(dectest::BodyOf(*message), c.body);
    ASSERT_EQ(message->Attachments()->Count(), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(dectest::DataOf(*message->Attachments()->Items(i)), c.data[i]) << i;
    }
    EXPECT_EQ(message->Attachments()->Items(2)->FileName.str(), "c.bin");
  }
}

TEST_F(DecoderNulTest, SubjectKeepsItsNul) {
  Pieces pieces;
  pieces.Subject = "n\0l"s;
  EXPECT_EQ(dectest::Load(Compose(pieces))->Subject.str(), "n\0l"s);
}

TEST_F(DecoderNulTest, NulInBase64DataIsAnInvalidCharacter) {
  Pieces pieces;
  pieces.Base64 = "QUJD\r\n\0\r\nREVG"s;
  std::string input = Compose(pieces);
  TkvMessage message(nullptr);
  std::vector<std::string> warnings = dectest::LoadWithWarnings(message, input);
  std::vector<std::string> body = {"first line", "second line"};
  for (const std::string& line : dectest::RecoveryLines("Invalid Character")) body.push_back(line);
  EXPECT_EQ(dectest::BodyOf(message), body);
  ASSERT_EQ(message.Attachments()->Count(), 3);
  EXPECT_EQ(dectest::DataOf(*message.Attachments()->Items(0)), "seven\r\nbit");
  EXPECT_EQ(dectest::DataOf(*message.Attachments()->Items(1)), "caf\xe9\r\n8bit");
  EXPECT_EQ(message.Attachments()->Items(2)->FileName.str(), "original.eml");
  EXPECT_EQ(dectest::DataOf(*message.Attachments()->Items(2)), input);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Invalid Character", 0), 0u) << warnings[0];
}

// Text bodies that are decoded first keep a NUL in its line, as a body read line by line does.
TEST_F(DecoderNulTest, DecodedTextBodiesKeepTheirNul) {
  struct Case {
    const char* encoding;
    const char* encoded;
  };
  const Case cases[] = {
      {"quoted-printable", "one=00two\r\n=00\r\nthree"},
      {"base64", "b25lAHR3bw0KAA0KdGhyZWU="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    auto message = dectest::Load(
        "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
        "Content-Transfer-Encoding: "s +
        c.encoding + "\r\n\r\n" + c.encoded + "\r\n");
    EXPECT_EQ(dectest::BodyOf(*message), (std::vector<std::string>{"one\0two"s, "\0"s, "three"}));
  }
}

}  // namespace

// Decoded text bodies go to the body as one block of text, split into lines only when they are
// read: the lines are those of the whole decoded text however the pieces it was decoded in end,
// read from a copy and in pieces, in single-part and multipart messages, with the end-of-data
// dot and the recovery lines where they were before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder_testing.h"
#include "mime/decoder.h"

namespace {

using dectest::Base64Body;

class DecoderBodyBlockTest : public dectest::DecoderTest {};

const char kSingleHead[] =
    "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: ";

std::string Multipart(const std::string& first_part_encoding, const std::string& first_part,
                      const std::string& rest) {
  return "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n"
         "\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: " +
         first_part_encoding + "\r\n\r\n" + first_part + rest;
}

// The message decoded from a copy of Input and, when InPieces, as it is read.
void DecodeInto(TkvMessage& message, const std::string& input, bool in_pieces) {
  TMemoryStream source;
  source.WriteString(input);
  if (in_pieces) {
    TkvMessageDecoder decoder(source, ReadInPieces);
    decoder.Message = &message;
    decoder.Decode();
  } else {
    TkvMessageDecoder decoder(source);
    decoder.Message = &message;
    decoder.Decode();
  }
}

struct BodyCase {
  const char* What;
  std::string Input;
  std::vector<std::string> Lines;
  bool Pending;  // the body is still one block after decoding
};

std::vector<BodyCase> BodyCases() {
  const std::string text = "caf\xC3\xA9\r\nline two\r\n\r\nlast";
  const std::vector<std::string> lines = {"caf\xC3\xA9", "line two", "", "last"};
  const std::string qp = "caf=C3=A9\r\nline two\r\n\r\nlast=\r\n";
  const std::string attachment =
      "--b1\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--b1--\r\n";
  std::vector<std::string> recovered = lines;
  for (const std::string& line : dectest::RecoveryLines("Cannot find boundary"))
    recovered.push_back(line);
  return {
      {"quoted-printable body", kSingleHead + std::string("quoted-printable\r\n\r\n") + qp, lines,
       true},
      {"base64 body", kSingleHead + std::string("base64\r\n\r\n") + Base64Body(text), lines, true},
      {"quoted-printable first part", Multipart("quoted-printable", qp + "\r\n", attachment), lines,
       true},
      {"base64 first part", Multipart("base64", Base64Body(text), attachment), lines, true},
      {"quoted-printable body ending in the end-of-data line",
       kSingleHead +
           std::string("quoted-printable\r\n\r\ncaf=C3=A9\r\nline two\r\n\r\nlast\r\n.\r\n"),
       lines, false},
      {"base64 first part without a delimiter after it", Multipart("base64", Base64Body(text), ""),
       recovered, false},
  };
}

}  // namespace

TEST_F(DecoderBodyBlockTest, DecodedTextIsOneBlockUntilItsLinesAreRead) {
  for (const BodyCase& c : BodyCases()) {
    for (bool in_pieces : {false, true}) {
      TkvMessage message(nullptr);
      DecodeInto(message, c.Input, in_pieces);
      const TStringList& body = *message.Body();
      EXPECT_EQ(body.BlockTextSize() > 0, c.Pending) << c.What << (in_pieces ? ", in pieces" : "");
      EXPECT_EQ(body.Lines(), c.Lines) << c.What << (in_pieces ? ", in pieces" : "");
    }
  }
}

// Decoded text goes to the body 64 KiB at a time. Wherever one piece ends between the CR and the
// LF of a break, the two are one break: a quoted-printable CR (=0D) at the end of a soft-broken
// line and its LF (=0A) on the next, and a base64 text whose CR LF moves across the end of its
// first piece, a byte at a time.
TEST_F(DecoderBodyBlockTest, ACrLfCutBetweenPiecesIsOneBreak) {
  const std::string filler_line(98, 'f');
  const size_t filler_lines = 655;  // 65,500 decoded bytes, just short of the first piece
  for (size_t length = 25; length <= 56; ++length) {
    std::vector<std::string> expected(filler_lines, filler_line);
    expected.push_back(std::string(length, 'y'));
    expected.push_back("next");
    std::string qp;
    std::string text;
    for (size_t i = 0; i < filler_lines; ++i) {
      qp += filler_line + "\r\n";
      text += filler_line + "\r\n";
    }
    qp += std::string(length, 'y') + "=0D=\r\n=0Anext\r\n";
    text += std::string(length, 'y') + "\r\nnext\r\n";
    for (const std::string& input :
         {kSingleHead + std::string("quoted-printable\r\n\r\n") + qp,
          kSingleHead + std::string("base64\r\n\r\n") + Base64Body(text)}) {
      for (bool in_pieces : {false, true}) {
        TkvMessage message(nullptr);
        DecodeInto(message, input, in_pieces);
        EXPECT_EQ(message.Body()->Lines(), expected)
            << "line of " << length << " bytes" << (in_pieces ? ", in pieces" : "") << " in "
            << input.substr(std::string(kSingleHead).size(), 6);
      }
    }
  }
}

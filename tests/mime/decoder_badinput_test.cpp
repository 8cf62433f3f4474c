// The decoder on bad input: truncated messages, NUL bytes, lines of a megabyte, header blocks
// without an end, deep nesting, garbage in base64 and random line soup. Nothing may crash, hang or
// read out of bounds; errors end in the kept raw message or in one of the header-phase errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "common/exceptions.h"
#include "decoder_testing.h"

namespace {

using namespace std::string_literals;
using dectest::Load;

// Loads broken, cut, oversized and random messages and checks how each load ends. Inputs whose
// result is not known beforehand go through LoadExpectingNoBodyError, which accepts a few header
// errors by their exact text and hands a message that did load to ExpectConsistent. That one asks
// HasRecovery about the body and compares the answer with the last attachment. Inputs with a known
// result are loaded directly and checked on their content. The random inputs come from generators
// with fixed seeds, so a failing round fails again on the next run.
class DecoderBadInputTest : public dectest::DecoderTest {};

// The header block is left open: there is no empty line at the end, so a test can add Content-Type
// or other fields before it closes the block itself.
const char kMimeHead[] = "From: a@x\r\nTo: b@x\r\nMIME-Version: 1.0\r\n";

// Looks for the first recovery line anywhere in the body, since text decoded before the error may
// stand above it. The error text passed is empty, so the search relies on that first line being
// the same for every error.
bool HasRecovery(const TkvMessage& message) {
  const std::vector<std::string>& body = message.Body()->Lines();
  // A match counts only with at least two more lines after it. Writing the bound as i + 2 also
  // keeps it right for bodies of zero or one line, where an unsigned size() - 2 would wrap to a
  // huge number.
  for (size_t i = 0; i + 2 < body.size(); ++i)
    if (body[i] == dectest::RecoveryLines("")[0]) return true;
  return false;
}

// A loaded message either decoded cleanly or carries the recovery lines and, last, the input.
void ExpectConsistent(const TkvMessage& message, const std::string& input) {
  const TkvAttList& attachments = *message.Attachments();
  bool recovered = HasRecovery(message);
  // Only the last attachment is looked at, because recovery adds the input after those already
  // decoded. The count is tested first, so an empty list is never asked for item -1.
  bool has_original = attachments.Count() > 0 &&
                      attachments.Items(attachments.Count() - 1)->FileName == "original.eml" &&
                      attachments.Items(attachments.Count() - 1)->ContentType == "message/rfc822";
  // Equality checks both directions: recovery lines without the kept input fail, and so does a
  // kept input that the body does not mention.
  EXPECT_EQ(recovered, has_original);
  if (has_original) {
    EXPECT_EQ(dectest::DataOf(*attachments.Items(attachments.Count() - 1)), input);
  }
}

// The only errors that may reach the caller are those of the message's own header block.
void LoadExpectingNoBodyError(const std::string& input) {
  TkvMessage message(nullptr);
  try {
    // An exception of a type not caught below leaves this function and fails the running test, so
    // a new kind of error cannot slip by as an accepted one.
    dectest::LoadInto(message, input);
  } catch (const EMessageParserError& e) {
    // Handlers are tried from the top, so a parser error is held to its own two texts here, and
    // the handler below is left with the address error.
    std::string text = e.what();
    EXPECT_TRUE(text == "Unable to retrieve headers" || text == "Invalid Character") << text;
    // A load that threw leaves the message partly filled, with neither a full decoding nor
    // recovery lines promised, so the consistency check is skipped.
    return;
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unable to parse email address");
    return;
  }
  ExpectConsistent(message, input);
}

TEST_F(DecoderBadInputTest, EveryTruncationOfMultipartMessages) {
  for (const char* name :
       {"nested-alternative-pdf.eml", "multipart-mixed.eml", "iso2022jp-base64-first-part.eml",
        "uu-in-text-body.eml", "delimiter-prefixed-lines.eml"}) {
    // The same helper serves all five fixtures, so the trace is what tells a failure which one it
    // came from.
    SCOPED_TRACE(name);
    std::string whole = dectest::Fixture(name);
    // The bound is inclusive: length 0 loads an empty input and the last round the whole message,
    // so a fixture of 1,000 bytes is loaded 1,001 times. The work grows with the square of the
    // size, which is a reason to keep these fixtures small.
    for (size_t length = 0; length <= whole.size(); ++length)
      LoadExpectingNoBodyError(whole.substr(0, length));
  }
}

TEST_F(DecoderBadInputTest, NulBytesAnywhere) {
  std::string whole = dectest::Fixture("multipart-mixed.eml");
  for (size_t at = 0; at < whole.size(); at += 7) {
    // A fresh copy for each position keeps the input at exactly one NUL and at its full length;
    // the positions are 0, 7, 14 and so on.
    std::string input = whole;
    input[at] = '\0';
    LoadExpectingNoBodyError(input);
  }
  // A NUL inside a text body is a byte of its line; nothing after it is lost or made up.
  auto message = Load("From: a@x\r\n\r\nline one\r\nline\x00two\r\nthree\r\n"s);
  // The s suffix takes the length from the literal, NUL included; built from a plain char pointer,
  // the string would stop at "line". The escape ends before the t, which is no hex digit.
  EXPECT_EQ(dectest::BodyOf(*message),
            (std::vector<std::string>{"line one", "line\x00two"s, "three"}));
}

TEST_F(DecoderBadInputTest, MegabyteLinesAreTakenWhole) {
  const size_t kMegabyte = 1 << 20;
  std::string text_line(kMegabyte, 'x');
  auto text = Load(std::string(kMimeHead) + "Content-Type: text/plain\r\n\r\nshort\r\n" +
                   text_line + "\r\nend\r\n");
  EXPECT_EQ(dectest::BodyOf(*text), (std::vector<std::string>{"short", text_line, "end"}));

  // One base64 line of a megabyte and more: every byte it carries.
  std::string bytes;
  // 786,432 bytes divide evenly by three into 262,144 groups, which gives 1,048,576 base64
  // characters and no padding. As 7 is odd, each run of 256 bytes holds every byte value once.
  for (size_t i = 0; i < 3 * kMegabyte / 4; ++i) bytes += static_cast<char>((i * 7) & 0xFF);
  std::string base64;
  {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Whole groups only: one or two bytes left over would be dropped here, so the length of bytes
    // has to stay a multiple of three.
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
      // Going through uint8_t keeps bytes from 0x80 up from being sign-extended over the other
      // two. The first bytes 00 07 0E give the group 0x00070E, cut into the values 0, 0, 28 and
      // 14, which are written as "AAcO".
      uint32_t group = static_cast<uint8_t>(bytes[i]) << 16 |
                       static_cast<uint8_t>(bytes[i + 1]) << 8 | static_cast<uint8_t>(bytes[i + 2]);
      for (int shift = 18; shift >= 0; shift -= 6) base64 += kAlphabet[(group >> shift) & 63];
    }
  }
  std::string qp_line;
  // Each pair "=E9a" is four characters, so 262,144 pairs fill a megabyte. The a after the escape
  // is itself a hex digit, which shows up a decoder that takes more than two digits.
  for (size_t i = 0; i < kMegabyte / 2; ++i) qp_line += i % 2 == 0 ? "=E9" : "a";
  std::string qp_bytes;
  // The byte and the letter stay separate literals, because "\xe9a" would be read as one overlong
  // hex escape.
  for (size_t i = 0; i < kMegabyte / 2; ++i) qp_bytes += i % 2 == 0 ? "\xe9" : "a";

  // The first part has no header lines and becomes the body; the other three become attachments,
  // one for each way a long line can arrive: base64, unencoded and quoted-printable.
  auto multipart = Load(std::string(kMimeHead) +
                        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n" + text_line +
                        "\r\n--b\r\nContent-Type: application/octet-stream; name=big.bin\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\n" +
                        base64 +
                        "\r\n--b\r\n"
                        "Content-Type: text/plain; name=seven.txt\r\n\r\n" +
                        text_line +
                        "\r\n--b\r\n"
                        "Content-Type: text/plain; name=qp.txt\r\nContent-Transfer-Encoding: "
                        "quoted-printable\r\n\r\n" +
                        qp_line + "\r\n--b--\r\n");
  // The line break in front of a delimiter is not part of the data, so the part is exactly
  // text_line with no empty line after it.
  EXPECT_EQ(dectest::BodyOf(*multipart), std::vector<std::string>{text_line});
  // An ASSERT, because the checks below dereference items 0 to 2.
  ASSERT_EQ(multipart->Attachments()->Count(), 3);
  EXPECT_EQ(dectest::DataOf(*multipart->Attachments()->Items(0)), bytes);
  EXPECT_EQ(dectest::DataOf(*multipart->Attachments()->Items(1)), text_line);
  EXPECT_EQ(dectest::DataOf(*multipart->Attachments()->Items(2)), qp_bytes);

  // A single-part base64 attachment and a base64 text body with the same line.
  auto single = Load(std::string(kMimeHead) +
                     "Content-Type: application/octet-stream\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\n" +
                     base64 + "\r\n");
  ASSERT_EQ(single->Attachments()->Count(), 1);
  EXPECT_EQ(dectest::DataOf(*single->Attachments()->Items(0)), bytes);

  // A header line of a megabyte: the subject keeps its first 255 characters.
  auto header = Load("From: a@x\r\nSubject: " + text_line + "\r\n\r\nbody\r\n");
  EXPECT_EQ(header->Subject.str(), std::string(255, 'x'));
  // The cut applies to the subject alone: the rest of the long line is consumed with it and does
  // not spill into the body.
  EXPECT_EQ(dectest::BodyOf(*header), std::vector<std::string>{"body"});
}

TEST_F(DecoderBadInputTest, HeaderBlockWithoutAnEnd) {
  std::string input =
      "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n";
  for (int i = 0; i < 50000; ++i) input += "X-Filler-" + std::to_string(i) + ": value\r\n";
  auto message = Load(input);
  // The 50,000 filler lines and the three at the start. The end of the input closes the block, so
  // this is no header error.
  EXPECT_EQ(message->Headers()->Count(), 50003);
  // The multipart body never comes: the raw message is kept.
  EXPECT_EQ(dectest::BodyOf(*message), dectest::RecoveryLines("Cannot find boundary"));
  auto plain = Load("From: a@x\r\nSubject: s\r\nX-Last: v");
  // Without a multipart type no boundary is searched for, so a message that stops inside its last
  // header line loads with an empty body and no recovery.
  EXPECT_EQ(plain->Body()->Count(), 0);
  EXPECT_EQ(plain->Attachments()->Count(), 0);
}

TEST_F(DecoderBadInputTest, MultipartsNestedTenDeep) {
  std::string input =
      std::string(kMimeHead) + "Content-Type: multipart/mixed; boundary=\"level0\"\r\n\r\n";
  // Each round opens a part of the current level and announces the next boundary: level 0 writes
  // the delimiter --level0 and declares level1, and the last round declares level10, which the
  // text part below uses.
  for (int level = 0; level < 10; ++level) {
    input += "--level" + std::to_string(level) + "\r\n";
    input += "Content-Type: multipart/" + std::string(level % 2 == 0 ? "alternative" : "mixed") +
             "; boundary=\"level" + std::to_string(level + 1) + "\"\r\n\r\n";
  }
  input += "--level10\r\nContent-Type: text/plain\r\n\r\nthe deepest text\r\n--level10--\r\n";
  // Closes the levels from the inside out; level10 is already closed with the text.
  for (int level = 9; level >= 0; --level) input += "--level" + std::to_string(level) + "--\r\n";
  auto message = Load(input);
  ExpectConsistent(*message, input);
  // One level of nesting is taken apart; the rest is kept as raw lines, so the text is there.
  std::string everything;
  // Body lines and attachment data are searched together, so the check holds wherever the unopened
  // levels end up.
  for (const std::string& line : message->Body()->Lines()) everything += line + "\n";
  for (int i = 0; i < message->Attachments()->Count(); ++i)
    everything += dectest::DataOf(*message->Attachments()->Items(i));
  EXPECT_NE(everything.find("the deepest text"), std::string::npos);
}

TEST_F(DecoderBadInputTest, Base64FullOfGarbage) {
  std::mt19937 random(20240601);
  for (int round = 0; round < 50; ++round) {
    std::string garbage;
    for (int i = 0; i < 400; ++i) {
      char c = static_cast<char>(random() & 0xFF);
      // Random CR and LF bytes are replaced so that the only line breaks are the ones placed
      // below. The conditional binds weaker than ||, so all three comparisons choose between 'A'
      // and c.
      garbage += c == '\r' || c == '\n' || c == '\0' ? 'A' : c;
      // Breaks follow characters 76, 152, 228, 304 and 380; the last 20 share a line with the byte
      // added after the loop.
      if (i % 76 == 75) garbage += "\r\n";
    }
    // Make sure at least one byte is outside the alphabet.
    garbage += "\x01\r\n";
    // The same garbage goes through three routes: a single-part attachment, a text body, and a
    // part of a multipart whose closing delimiter is left out.
    for (const std::string& head :
         {std::string(kMimeHead) + "Content-Type: application/octet-stream; name=g.bin\r\n"
                                   "Content-Transfer-Encoding: base64\r\n\r\n",
          std::string(kMimeHead) +
              "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n",
          std::string(kMimeHead) +
              "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\ntext\r\n--b\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n"}) {
      std::string input = head + garbage;
      auto message = Load(input);
      // An ASSERT, since the next line counts back from the end of the body and needs the recovery
      // lines to be there.
      ASSERT_TRUE(HasRecovery(*message)) << round;
      // The error text is the last line but one of the recovery lines. In the multipart case it
      // also shows that the bad byte is reported rather than the absent delimiter.
      EXPECT_EQ(message->Body()->At(message->Body()->Count() - 2), "Invalid Character");
      ExpectConsistent(*message, input);
    }
  }
}

// Messages made of lines that mean something to the decoder, in random order.
TEST_F(DecoderBadInputTest, RandomLineSoup) {
  // The entries are picked by index, so adding, removing or moving one changes the input of nearly
  // every round.
  const std::vector<std::string> pieces = {"",
                                           ".",
                                           "..",
                                           "`",
                                           "end",
                                           "END",
                                           "begin 644 f.bin",
                                           "begin 600 \"a b\"",
                                           "M86)C9&5F9VAI:FML;6YO<'%R<W1U=G=X>7HQ,C,T-38W.#DP",
                                           "#0V%T",
                                           "--b",
                                           "--b--",
                                           "--c",
                                           "--c--",
                                           "--b-x",
                                           "QUJD",
                                           "QUI=",
                                           "QQ==",
                                           "Q",
                                           "=",
                                           "=E9",
                                           "caf=E9=",
                                           "a=4",
                                           "Content-Type: multipart/alternative; boundary=c",
                                           "Content-Type: multipart/mixed; boundary=b",
                                           "Content-Type: text/plain; charset=iso-2022-jp",
                                           "Content-Type: application/octet-stream; name=x",
                                           "Content-Transfer-Encoding: base64",
                                           "Content-Transfer-Encoding: quoted-printable",
                                           "Content-Transfer-Encoding: x-uuencode",
                                           "Content-Disposition: attachment; filename=\"../../x\"",
                                           "Subject: =?UTF-8?B?w6k=?=",
                                           "To: <a@x>, b@x",
                                           "\xff\xff\xff\xff",
                                           " folded",
                                           "\x1b$B"};
  // One generator runs through all rounds: a single round cannot be repeated by itself without
  // making the draws of those before it.
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    // The rounds take turns, 1,000 each: no MIME header at all, a mixed multipart with boundary b,
    // and an alternative one with boundary c. The header block stays open, so the soup itself
    // decides where it ends.
    std::string input = round % 3 == 0 ? "From: a@x\r\n" : std::string(kMimeHead);
    if (round % 3 == 1) input += "Content-Type: multipart/mixed; boundary=b\r\n";
    if (round % 3 == 2) input += "Content-Type: multipart/alternative; boundary=c\r\n";
    // Gives 1 to 40 lines. The remainder is taken while the number is still unsigned, so the cast
    // cannot make it negative.
    int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      input += pieces[random() % pieces.size()];
      input += random() % 5 == 0 ? "\n" : "\r\n";
    }
    SCOPED_TRACE(round);
    LoadExpectingNoBodyError(input);
  }
}

// A file cut short while the decoder reads it: the read error ends the decoding, whichever part
// the cut falls in; the message never seems to end where the file was cut.
TEST_F(DecoderBadInputTest, AFileThatShrinksWhileItIsReadEndsWithTheReadError) {
  std::string text = std::string(kMimeHead) +
                     "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\nbody\r\n"
                     "--b\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\n";
  // 20,000 lines of 58 bytes make the attachment over a megabyte long, so the largest cut below
  // still falls well inside its data.
  for (int i = 0; i < 20000; ++i)
    text += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9w\r\n";
  text += "--b--\r\n";
  kvtest::TempDir dir;
  const std::string path = dir.File("shrinks.eml");
  // The cuts leave nothing, end one byte into the second delimiter (which starts at byte 99), and
  // end in the middle of the base64 data.
  for (int64_t kept : {int64_t{0}, int64_t{100}, int64_t{200000}}) {
    // The file is written anew each round because the round before left it truncated.
    kvtest::WriteFile(path, text);
    TFileStream file(path, fmOpenRead);
    TkvMessage message(nullptr);
    TkvMessageDecoder decoder(file, ReadInPieces);
    decoder.Message = &message;
    // The order matters: the stream and the decoder exist before the cut, and decoding starts
    // after it. Cut any earlier, the file would merely be a short message.
    ASSERT_EQ(::truncate(path.c_str(), kept), 0);
    // A read error is not turned into recovery lines as bad content is; it has to reach the
    // caller.
    EXPECT_THROW(decoder.Decode(), EReadError) << kept;
  }
}

}  // namespace

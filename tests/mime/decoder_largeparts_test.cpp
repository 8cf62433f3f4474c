// Parts larger than a block of the line stream: the decoder splits such data straight from the
// input copy, and must hand out exactly the lines the line stream gives (CR LF, lone CR and lone
// LF breaks, NUL bytes, which are data to the decoder, lines longer than a block, blocks cut
// anywhere).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decoder_testing.h"
#include "util/linestream.h"

namespace {

class DecoderLargePartTest : public dectest::DecoderTest {};

const char kHead[] =
    "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
    "boundary=\"cut\"\r\n\r\n--cut\r\n\r\n"
    "text\r\n--cut\r\nContent-Type: text/plain; name=\"big.txt\"\r\nContent-Transfer-Encoding: "
    "7bit\r\n\r\n";

// What the line stream itself gives as the data of the part: every line after the part's header
// block up to the line that begins with the delimiter, joined by CR LF; the break before the
// delimiter belongs to it, so only data that runs to the end of the input ends with CR LF.
std::string LineStreamData(const std::string& input, std::string* after) {
  TLineStream stream;
  stream.NulEndsBlock = false;  // as the decoder reads
  stream.WriteString(input);
  stream.Reset();
  int blank_lines = 0;
  std::string line;
  while (blank_lines < 3) {
    line = stream.ReadLine();
    if (stream.EndOfStream) return "";
    if (line.empty()) ++blank_lines;
  }
  std::string data;
  bool has_lines = false;
  for (;;) {
    line = stream.ReadLine();
    if (stream.EndOfStream) break;
    if (line.rfind("--cut", 0) == 0) break;
    if (has_lines) data += "\r\n";
    data += line;
    has_lines = true;
  }
  *after = stream.EndOfStream ? "" : line;
  if (stream.EndOfStream && has_lines) data += "\r\n";
  return data;
}

std::string RandomData(std::mt19937& random, size_t size, bool with_nul) {
  static const std::vector<std::string> breaks = {"\r\n", "\n", "\r", "\r\n", "\n\r", "\r\r\n"};
  std::string data;
  while (data.size() < size) {
    size_t length = random() % 9 == 0 ? random() % 40000 : random() % 120;
    for (size_t i = 0; i < length; ++i) data += static_cast<char>('a' + random() % 26);
    if (with_nul && random() % 50 == 0) data[data.size() - length / 2 - 1] = '\0';
    if (random() % 40 == 0) data += "--cu";  // almost a delimiter
    data += breaks[random() % breaks.size()];
  }
  return data;
}

TEST_F(DecoderLargePartTest, SevenBitDataEqualsTheLineStreamsLines) {
  std::mt19937 random(99);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    bool with_nul = round % 3 == 2;
    std::string input = kHead + RandomData(random, 20000 + random() % 200000, with_nul) +
                        "--cut\r\n" +
                        "Content-Type: application/octet-stream; name=\"tail.bin\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--cut--\r\n";
    std::string after;
    std::string expected = LineStreamData(input, &after);
    auto message = dectest::Load(input);
    ASSERT_GE(message->Attachments()->Count(), 1);
    EXPECT_EQ(message->Attachments()->Items(0)->FileName.str(), "big.txt");
    EXPECT_EQ(dectest::DataOf(*message->Attachments()->Items(0)), expected);
    if (after == "--cut") {
      // The part after it is read from where the line stream goes on.
      ASSERT_EQ(message->Attachments()->Count(), 2);
      EXPECT_EQ(dectest::DataOf(*message->Attachments()->Items(1)), "ABC");
    }
  }
}

TEST_F(DecoderLargePartTest, Base64AttachmentsOfManyBlocks) {
  std::mt19937 random(5);
  for (size_t size : {0u, 1u, 57u, 16383u, 16384u, 100000u, 1000003u}) {
    SCOPED_TRACE(size);
    std::string bytes;
    for (size_t i = 0; i < size; ++i) bytes += static_cast<char>(random() & 0xFF);
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (size_t i = 0; i < bytes.size(); i += 57) {
      std::string chunk = bytes.substr(i, 57);
      for (size_t j = 0; j < chunk.size(); j += 3) {
        uint32_t group = static_cast<uint8_t>(chunk[j]) << 16;
        if (j + 1 < chunk.size()) group |= static_cast<uint8_t>(chunk[j + 1]) << 8;
        if (j + 2 < chunk.size()) group |= static_cast<uint8_t>(chunk[j + 2]);
        encoded += kAlphabet[group >> 18];
        encoded += kAlphabet[(group >> 12) & 63];
        encoded += j + 1 < chunk.size() ? kAlphabet[(group >> 6) & 63] : '=';
        encoded += j + 2 < chunk.size() ? kAlphabet[group & 63] : '=';
      }
      encoded += i % 2 == 0 ? "\r\n" : "\n";
    }
    std::string input =
        "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
        "boundary=b\r\n\r\n--b\r\n\r\ntext\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=one.bin\r\nContent-Transfer-Encoding: "
        "base64\r\n\r\n" +
        encoded +
        "--b\r\nContent-Type: application/octet-stream; name=two.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        encoded + "--b--\r\n";
    auto message = dectest::Load(input);
    ASSERT_EQ(message->Attachments()->Count(), 2);
    EXPECT_EQ(dectest::DataOf(*message->Attachments()->Items(0)), bytes);
    EXPECT_EQ(dectest::DataOf(*message->Attachments()->Items(1)), bytes);
    EXPECT_EQ(dectest::BodyOf(*message), std::vector<std::string>{"text"});
  }
}

}  // namespace

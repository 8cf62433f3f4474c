// The end-of-data line "." is dropped from a body only when the input ends with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/model/kvmsg.h"

namespace {

std::vector<std::string> BodyOf(const std::string& text) {
  TkvMessage message(nullptr);
  TMemoryStream input;
  input.WriteString(text);
  message.LoadFromStream(input);
  return message.Body()->Lines();
}

const char kHead[] = "From: a@b.c\r\nTo: d@e.f\r\nSubject: s\r\n";

}  // namespace

TEST(DecoderTrailingDot, DroppedWhenTheInputEndsWithIt) {
  EXPECT_EQ(BodyOf(std::string(kHead) + "\r\nline\r\n.\r\n"), (std::vector<std::string>{"line"}));
  EXPECT_EQ(BodyOf(std::string(kHead) + "\r\nline\r\n."), (std::vector<std::string>{"line"}));
}

TEST(DecoderTrailingDot, KeptWhenTheBodyIsFollowedByMore) {
  // The first part of a multipart message ends with a line "."; its closing delimiter follows.
  std::string text = std::string(kHead) +
                     "Mime-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"12345678\"\r\n\r\n"
                     "preamble\r\n\r\n--12345678\r\n"
                     "Content-Type: text/plain; charset=\"us-ascii\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                     "x\r\n.\r\n\r\n--12345678\r\n"
                     "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
                     "Content-Transfer-Encoding: Base64\r\n\r\nQUJD\r\n\r\n--12345678--\r\n";
  EXPECT_EQ(BodyOf(text), (std::vector<std::string>{"x", "."}));
}

// Helpers of the encoder tests: fixed clock and chance for the encoder, messages written to text,
// attachments made in memory, and content types from our own table.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "classlib/registry.h"
#include "classlib/streams.h"
#include "mail/model/kvmsg.h"
#include "mime/encoder.h"
#include "support/testsupport.h"

namespace enctest {

inline constexpr const char* kDate = "Mon, 02 Jan 2006 15:04:05 +0000";

// Lines joined, each followed by CR LF.
inline std::string Text(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

inline std::string Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

inline std::string Write(TkvCustomMessage& message) {
  TMemoryStream out;
  message.SaveToStream(out);
  return out.DataString();
}

// An attachment named FileName (content type and encoding from the registry) holding Bytes.
inline TkvAttItem* Attach(TkvCustomMessage& message, const std::string& file_name,
                          const std::string& bytes) {
  auto* item = new TkvAttItem;
  item->SetFileName(file_name);
  item->Data->WriteString(bytes);
  message.Attachments()->Add(item);
  return item;
}

// Bytes 0, 1, 2 ... count - 1, each modulo 256.
inline std::string CountingBytes(size_t count) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes += static_cast<char>(i % 256);
  return bytes;
}

// The encoder's clock and chance fixed: the date kDate, the Message-ID "<test@" + domain + ">",
// boundaries "11111111", "22222222" ... in the order they are made. Content types come from
// tests/data/encoder/mime.types.
class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TRegistry::SetMimeTypesFile(kvtest::DataPath("encoder/mime.types"));
    TkvCustomEncoder::Sources.Date = [] { return std::string(kDate); };
    TkvCustomEncoder::Sources.UniqueId = [] { return std::string("test"); };
    TkvCustomEncoder::Sources.Boundary = [this] {
      ++boundaries_made_;
      return std::string(8, static_cast<char>('0' + boundaries_made_));
    };
  }
  void TearDown() override {
    TkvCustomEncoder::Sources = TkvEncoderSources{};
    TRegistry::SetMimeTypesFile("");
  }

  // A mail message from "John Doe" <john@example.com> to "Jane Roe" <jane@example.org> with
  // the subject "Hello" and no body.
  std::unique_ptr<TkvMessage> NewMessage() {
    auto message = std::make_unique<TkvMessage>(nullptr);
    message->Sender()->Name = "John Doe";
    message->Sender()->Address = "john@example.com";
    message->Recipients()->Add("jane@example.org", "Jane Roe");
    message->Subject = "Hello";
    return message;
  }

  // The header lines NewMessage gives, up to and including the To line.
  static std::string Head() {
    return Text({"From:     John Doe <john@example.com>", std::string("Date: ") + kDate,
                 "Message-ID: <test@example.com>", "To:       Jane Roe <jane@example.org>"});
  }

  int boundaries_made_ = 0;
};

// The header block of a message text (without the empty line that ends it), one line a row.
inline std::vector<std::string> HeaderLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace enctest

// Helpers of the decoder tests: loading message text into a message, the fixture files and the
// attachment contents they carry, and a test base that answers content types from our own table.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "classlib/registry.h"
#include "classlib/streams.h"
#include "codecs/base64.h"
#include "mail/model/kvmsg.h"
#include "mime/decoder.h"
#include "support/testsupport.h"

namespace dectest {

// Content types come from tests/data/decoder/mime.types, not from the machine's table.
class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { TRegistry::SetMimeTypesFile(kvtest::DataPath("decoder/mime.types")); }
  void TearDown() override { TRegistry::SetMimeTypesFile(""); }
};

inline std::string Fixture(const std::string& name) {
  return kvtest::ReadFile(kvtest::DataPath("decoder/" + name));
}

inline void LoadInto(TkvCustomMessage& message, const std::string& bytes) {
  TMemoryStream input;
  input.WriteString(bytes);
  message.LoadFromStream(input);
}

// Loads as LoadInto does, through a decoder of our own; returns the decoder's warnings.
inline std::vector<std::string> LoadWithWarnings(TkvMessage& message, const std::string& bytes) {
  TMemoryStream input;
  input.WriteString(bytes);
  TkvMessageDecoder decoder(input);
  decoder.Message = &message;
  decoder.Decode();
  return decoder.Warnings();
}

inline std::unique_ptr<TkvMessage> Load(const std::string& bytes) {
  auto message = std::make_unique<TkvMessage>(nullptr);
  LoadInto(*message, bytes);
  return message;
}

inline std::vector<std::string> BodyOf(const TkvCustomMessage& message) {
  return message.Body()->Lines();
}

inline std::string DataOf(const TkvAttItem& item) {
  return item.Data->DataString();
}

// Text in base64 lines of 76 characters and a last shorter one, each ended by CR LF.
inline std::string Base64Body(const std::string& text) {
  std::string body(text.size() / 57 * 78 + 80, '\0');
  body.resize(Base64EncodeLines(text, 57, body.data()));
  std::string rest;
  // No cut: the encoding of a short text is cut at the most it may hold.
  Base64Encode(text.substr(text.size() / 57 * 57), rest, std::string::npos);
  return body + rest + "\r\n";
}

// The three lines that tell of a parse error.
inline std::vector<std::string> RecoveryLines(const std::string& error) {
  return {"The following error has been occured while processing the message:", error,
          "The original message will be stored as an attachment"};
}

// The contents the fixtures carry (as tests/data/decoder was generated).
inline std::string HelloBytes() {
  return "Hello, World!\r\n";
}
inline std::string PdfBytes() {
  std::string bytes = "%PDF-1.4\n";
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes + "\n%%EOF\n";
}
inline std::string PngBytes() {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 256; i += 3) bytes += static_cast<char>(i);
  return bytes;
}

}  // namespace dectest

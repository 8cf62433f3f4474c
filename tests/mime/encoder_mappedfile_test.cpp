// Attachments whose data is a mapped file: written as the same bytes in memory would be, and a
// file cut short while it is mapped makes the message fail to encode instead of carrying zeros.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "encoder_testing.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Text lines of 8-bit bytes (quoted-printable), of ASCII (7bit), or bytes of every value
// (base64), about Size of them.
std::string Lines(size_t Size, char Letter) {
  std::string text;
  for (size_t line = 0; text.size() < Size; ++line)
    text += std::string(60, static_cast<char>(Letter + line % 20)) + "\r\n";
  return text;
}

struct AttachmentCase {
  const char* Name;
  const char* FileName;
  std::string Bytes;
  TMsgEncoding Encoding;
  const char* Shows;  // what the message shows of the data's encoding
};

class MappedAttachmentTest : public enctest::EncoderTest,
                             public ::testing::WithParamInterface<AttachmentCase> {
 protected:
  // A message whose one attachment is the file at Path, loaded as the model loads a file.
  std::unique_ptr<TkvMessage> MessageWithFile(const std::string& Path) {
    auto message = NewMessage();
    message->Encoding = GetParam().Encoding;
    message->Body()->Add("The file follows.");
    auto* item = new TkvAttItem;
    item->SetFileName(GetParam().FileName);
    item->Data->LoadFromFile(Path);
    message->Attachments()->Add(item);
    return message;
  }
  kvtest::TempDir dir_;
  const std::string path_ = dir_.File(GetParam().FileName);
};

}  // namespace

TEST_P(MappedAttachmentTest, WrittenAsTheSameBytesInMemory) {
  kvtest::WriteFile(path_, GetParam().Bytes);
  const std::string mapped = enctest::Write(*MessageWithFile(path_));
  boundaries_made_ = 0;
  auto in_memory = NewMessage();
  in_memory->Encoding = GetParam().Encoding;
  in_memory->Body()->Add("The file follows.");
  enctest::Attach(*in_memory, GetParam().FileName, GetParam().Bytes);
  const std::string expected = enctest::Write(*in_memory);
  EXPECT_GT(expected.size(), GetParam().Bytes.size());
  EXPECT_TRUE(mapped == expected) << "sizes " << mapped.size() << " and " << expected.size();
  EXPECT_NE(mapped.find(GetParam().Shows), std::string::npos);
}

TEST_P(MappedAttachmentTest, FileCutShortWhileMappedFailsTheEncoding) {
  kvtest::WriteFile(path_, GetParam().Bytes);
  auto message = MessageWithFile(path_);
  ASSERT_EQ(::truncate(path_.c_str(), kMiB / 2), 0) << std::strerror(errno);
  TMemoryStream out;
  try {
    message->SaveToStream(out);
    FAIL() << "the message was written";
  } catch (const EReadError& error) {
    EXPECT_NE(error.Message.find(path_), std::string::npos) << error.Message;
    EXPECT_NE(error.Message.find("changed while it was read"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, MappedAttachmentTest,
    ::testing::Values(AttachmentCase{"Base64", "data.bin", enctest::CountingBytes(2 * kMiB + 7),
                                     meMIME, "Content-Transfer-Encoding: Base64\r\n"},
                      AttachmentCase{"QuotedPrintable", "notes.txt", Lines(2 * kMiB, '\xe0'),
                                     meMIME, "Content-Transfer-Encoding: Quoted-Printable\r\n"},
                      AttachmentCase{"SevenBit", "forward.eml", Lines(2 * kMiB, 'a'), meMIME,
                                     "Content-Transfer-Encoding: 7bit\r\n"},
                      AttachmentCase{"UU", "data.bin", enctest::CountingBytes(2 * kMiB), meUU,
                                     "begin 600 data.bin\r\n"}),
    [](const ::testing::TestParamInfo<AttachmentCase>& info) {
      return std::string(info.param.Name);
    });

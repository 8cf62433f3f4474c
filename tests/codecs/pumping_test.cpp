// The codecs let the message queue run while they work: once per Base64 or UU call, once per
// byte read while quoted-printable encoding, once per paragraph while decoding.
#include <gtest/gtest.h>

#include "classlib/application.h"
#include "classlib/messages.h"
#include "codecs/base64.h"
#include "codecs/headerwords.h"
#include "codecs/quotedprintable.h"
#include "codecs/uucode.h"

using namespace kvcl;
using namespace kvwin;

namespace {

// A hidden window that counts its messages and, when asked, posts itself the next one, so
// that every pump of the queue dispatches exactly one message.
class CountingWindow {
 public:
  explicit CountingWindow(bool repost) : repost_(repost) {
    handle_ = AllocateHWnd([this](TMessage& message) {
      if (message.Msg != kPing) return;
      ++Count;
      if (repost_) PostMessage(handle_, kPing, 0, 0);
    });
    PostMessage(handle_, kPing, 0, 0);
  }
  ~CountingWindow() { DeallocateHWnd(handle_); }
  int Count = 0;

 private:
  static constexpr UINT kPing = WM_USER + 7;
  HWND handle_;
  bool repost_;
};

TEST(CodecPumping, EachLineCallRunsTheQueueOnce) {
  std::string result;
  const std::function<void()> calls[] = {
      [&] { Base64Encode("ABC", result, kShortTextMax); },
      [&] { Base64Decode("QUJD", result, kShortTextMax); },
      [&] {
        char bytes[3];
        Base64DecodeInto("QUJD", bytes);
      },
      [&] { UUEncodeLine("Cat", result, kShortTextMax); },
      [&] { UUDecodeLine("#0V%T", result, kShortTextMax); },
      [&] { QPDecodeText("caf=E9", result, kShortTextMax); },
  };
  for (const auto& call : calls) {
    CountingWindow window(true);
    call();
    EXPECT_EQ(window.Count, 1);
  }
}

TEST(CodecPumping, QuotedPrintableEncodingRunsTheQueuePerByte) {
  TMemoryStream stream;
  stream.WriteString("line one\r\nline two\r\n\r\nend");
  TStringList lines;
  CountingWindow window(true);
  TQuotedPrintable(&stream, &lines).Encode();
  EXPECT_EQ(window.Count, stream.Size());
}

TEST(CodecPumping, QuotedPrintableDecodingRunsTheQueuePerParagraph) {
  TMemoryStream stream;
  TStringList lines{"soft=", "broken", "second", "third="};
  CountingWindow window(true);
  TQuotedPrintable(&stream, &lines).Decode();
  EXPECT_EQ(window.Count, 3);
  EXPECT_EQ(stream.DataString(), "softbroken\r\nsecond\r\nthird");
}

TEST(CodecPumping, QuotedPrintableLineDecoderRunsTheQueuePerParagraph) {
  // The same lines one at a time: once after each paragraph, and for the open one at Finish.
  TMemoryStream stream;
  CountingWindow window(true);
  TQuotedPrintableLineDecoder decoder(stream);
  for (const char* line : {"soft=", "broken", "second", "third="}) decoder.AddLine(line);
  EXPECT_EQ(window.Count, 2);
  decoder.Finish();
  EXPECT_EQ(window.Count, 3);
  EXPECT_EQ(stream.DataString(), "softbroken\r\nsecond\r\nthird");
}

}  // namespace

// The message decoder on whole messages, read both as a mail message and as a news article:
// every input ends in a decoded message (or the stored raw message after a parse error), or in
// one of the errors the decoder lets pass; then every part and attachment is walked. No body
// line holds a line break, every short text stays short, and nothing is left on disk.
#include <memory>
#include <string>
#include <typeinfo>

#include "classlib/shortstring.h"
#include "classlib/streams.h"
#include "common/exceptions.h"
#include "fuzzsupport.h"
#include "mail/model/kvmsg.h"

namespace {

void RequireShort(const ShortString& text, std::string_view what) {
  fuzz::Require(text.str().size() <= ShortString::kMaxLength, what, text.str());
}

void WalkAddresses(const TkvAddressList& list) {
  for (int i = 0; i < list.Count(); ++i) {
    RequireShort(list.Items(i)->Name, "an address name longer than 255");
    RequireShort(list.Items(i)->Address, "an address longer than 255");
  }
}

void WalkMessage(TkvCustomMessage& message) {
  for (const std::string& line : message.Body()->Lines()) {
    fuzz::Require(line.find_first_of("\r\n") == std::string::npos, "a body line holds a break",
                  line);
  }
  RequireShort(message.Subject, "a subject longer than 255");
  RequireShort(message.Sender()->Name, "a sender name longer than 255");
  RequireShort(message.Sender()->Address, "a sender address longer than 255");
  TkvAttList& attachments = *message.Attachments();
  for (int i = 0; i < attachments.Count(); ++i) {
    TkvAttItem& item = *attachments.Items(i);
    RequireShort(item.FileName, "a file name longer than 255");
    RequireShort(item.ContentType, "a content type longer than 255");
    fuzz::Require(item.TransferEncoding <= teQuotedPrintable, "no such transfer encoding");
    const std::string bytes = item.Data->DataString();
    fuzz::Require(static_cast<int64_t>(bytes.size()) == item.Data->Size(), "a torn attachment");
  }
  RequireShort(message.ContentType(), "a content type longer than 255");
  if (auto* mail = dynamic_cast<TkvMessage*>(&message)) {
    WalkAddresses(*mail->Recipients());
    WalkAddresses(*mail->CC());
    WalkAddresses(*mail->BCC());
  }
}

// ParseAddress stops the reading of the header block with this error of the base class.
bool IsUnparsableAddress(const Exception& error) {
  return typeid(error) == typeid(Exception) && error.Message == "Unable to parse email address";
}

void Decode(std::unique_ptr<TkvCustomMessage> message, const std::string& text) {
  fuzz::RunCase<EMessageParserError, EMessageError>([&] {
    TMemoryStream input;
    input.WriteString(text);
    try {
      message->LoadFromStream(input);
    } catch (const Exception& error) {
      if (!IsUnparsableAddress(error)) throw;
    }
    WalkMessage(*message);
  });
  message.reset();
  fuzz::RequireNothingLeftOnDisk();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareMessageModel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Decode(std::make_unique<TkvMessage>(nullptr), text);
  Decode(std::make_unique<TkvArticle>(nullptr), text);
  return 0;
}

// The encoder with fuzzed names, addresses, subject, header lines, body and attachments: the
// message is written or refused with a message error, and the header block of what was written
// holds exactly the intended fields, in order (From, Subject and custom fields perhaps folded,
// To and CC one line per address), each reading as its text once unfolded and decoded, in 7-bit
// text but for addr-specs that hold 8-bit bytes themselves, with every line ended by CR LF, so
// that no fuzzed text can add, drop or end a header early.
#include <memory>
#include <string>
#include <vector>

#include "classlib/streams.h"
#include "classlib/sysutils.h"
#include "common/exceptions.h"
#include "encodedheaders.h"
#include "fuzzsupport.h"
#include "mail/model/kvmsg.h"

namespace {

// A header name of the fuzzed custom lines: letters, digits and "-", never empty.
std::string HeaderName(fuzz::FuzzReader& reader) {
  static constexpr char kNameCharacters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-";
  std::string name(1, "XCDMTFSBR"[reader.Below(9)]);
  for (size_t length = reader.Below(12); length > 0; --length) {
    name += kNameCharacters[reader.Below(sizeof kNameCharacters - 1)];
  }
  return name;
}

void FillAddresses(fuzz::FuzzReader& reader, TkvAddressList& list, size_t most) {
  for (size_t count = reader.Below(most + 1); count > 0; --count) {
    auto* address = new TkvMailAddress;
    address->Name = reader.Text();
    address->Address = reader.Text(64);
    list.AddItem(address);
  }
}

void FillHeaders(fuzz::FuzzReader& reader, TkvHeaders& headers) {
  for (size_t count = reader.Below(5); count > 0; --count) {
    // Now and then a continuation line, or a standard header the encoder writes itself.
    if (reader.Below(8) == 0) {
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of + here.
      std::string continuation = " ";
      continuation += reader.Text(64);
      headers.Add(continuation);
    } else {
      const std::string name = reader.Below(6) == 0 ? "subject" : HeaderName(reader);
      headers.Add(name + ":" + reader.Text(100));
    }
  }
}

void FillAttachments(fuzz::FuzzReader& reader, TkvAttList& attachments) {
  for (size_t count = reader.Below(3); count > 0; --count) {
    auto* item = new TkvAttItem;
    item->SetFileName(reader.Text(40));
    if (reader.Flag()) item->ContentType = reader.Text(40);
    item->TransferEncoding = static_cast<TTransferEncoding>(reader.Below(3));
    item->Data->WriteString(reader.Text(200));
    attachments.Add(item);
  }
}

void FillCommon(fuzz::FuzzReader& reader, TkvCustomMessage& message) {
  message.Encoding = reader.Below(4) == 0 ? meUU : meMIME;
  message.CharSet = static_cast<TCharSet>(reader.Below(3));
  message.Sender()->Name = reader.Text();
  message.Sender()->Address = reader.Text(64);
  message.Subject = reader.Text();
  FillHeaders(reader, *message.Headers());
  FillAttachments(reader, *message.Attachments());
  for (size_t count = reader.Below(4); count > 0; --count) message.Body()->Add(reader.Text(300));
}

std::unique_ptr<TkvCustomMessage> NewMessage(fuzz::FuzzReader& reader) {
  if (reader.Below(4) == 0) {
    auto article = std::make_unique<TkvArticle>(nullptr);
    FillCommon(reader, *article);
    article->NewsGroups = reader.Text(64);
    return article;
  }
  auto mail = std::make_unique<TkvMessage>(nullptr);
  FillCommon(reader, *mail);
  FillAddresses(reader, *mail->Recipients(), 3);
  FillAddresses(reader, *mail->CC(), 2);
  FillAddresses(reader, *mail->BCC(), 1);
  mail->ReturnReceipt = reader.Flag();
  mail->Priority = static_cast<TPriority>(reader.Below(3));
  return mail;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareMessageModel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzReader reader(data, size);
  std::unique_ptr<TkvCustomMessage> message = NewMessage(reader);
  // What the header block must hold is known before the encoder changes the message.
  const std::vector<fuzz::HeaderField> intended = fuzz::IntendedFields(*message);
  fuzz::RunCase<EMessageError>([&] {
    TMemoryStream output;
    message->SaveToStream(output);
    fuzz::CheckHeaderBlock(output.DataString(), intended);
  });
  message.reset();
  fuzz::RequireNothingLeftOnDisk();
  return 0;
}

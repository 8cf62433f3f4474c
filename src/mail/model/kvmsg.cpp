// The message components: ownership of their parts, assignment, validation, clearing, the
// content-type rule, the reading of attachment files after a form is loaded, the fields read
// from header lines, and writing and reading through the coders the mime area registers.
#include "mail/model/kvmsg.h"

#include <cstdio>
#include <memory>

#include "classlib/sysutils.h"
#include "classlib/typinfo.h"
#include "common/exceptions.h"
#include "common/messagetable.h"

using namespace kvcl;

namespace {

// The file name without its directory path, lower-cased.
std::string LowerNamePart(const std::string& file_name) {
  // The last of the three separators wins, so Windows paths, Unix paths and a bare drive prefix
  // all work: "C:\Mail\_ALT.HTM" gives "_alt.htm", and "c:_alt.txt" gives "_alt.txt". A name
  // without a separator is lower-cased whole.
  size_t delimiter = file_name.find_last_of("\\/:");
  return LowerCase(delimiter == std::string::npos ? file_name : file_name.substr(delimiter + 1));
}

[[noreturn]] void RaiseMessageError(unsigned id) {
  throw EMessageError(MessageTextOrEmpty(id));
}

// The published properties as form descriptions store them, in declaration order. The owned
// parts are read in place ("Sender.Name", "Recipients.Items"), so they are never replaced.
const TClassInfo& kCustomMessageClass =
    PublishClass<TkvCustomMessage>("TkvCustomMessage")
        .Object("Attachments", &TkvCustomMessage::Attachments)
        .String("ContentType", &TkvCustomMessage::GetContentType, &TkvCustomMessage::SetContentType)
        .Enum("Encoding", &TkvCustomMessage::Encoding, {"meMIME", "meUU"})
        .Default(meMIME)
        .Object("Sender", &TkvCustomMessage::Sender)
        .String("Subject", &TkvCustomMessage::Subject)
        .Enum("CharSet", &TkvCustomMessage::CharSet,
              {"csUSASCII", "csISO8859", "csISO2022jp", "csUTF8"})
        .Default(csUSASCII)
        .Object("Headers", &TkvCustomMessage::Headers)
        .Object("Body", &TkvCustomMessage::Body);

const TClassInfo& kMessageClass =
    PublishClass<TkvMessage, TkvCustomMessage>("TkvMessage")
        .Object("Recipients", &TkvMessage::Recipients)
        .Boolean("ReturnReceipt", &TkvMessage::ReturnReceipt)
        .Enum("Priority", &TkvMessage::Priority, {"ptLow", "ptNormal", "ptHigh"})
        .Default(ptNormal)
        .Object("CC", &TkvMessage::CC)
        .Object("BCC", &TkvMessage::BCC);

const TClassInfo& kArticleClass = PublishClass<TkvArticle, TkvCustomMessage>("TkvArticle")
                                      .String("NewsGroups", &TkvArticle::NewsGroups);

}  // namespace

namespace {

struct TCharSetName {
  TCharSet CharSet;
  const char* Name;
};

// Searched in both directions. The names must stay in lower case, because CharSetFromMimeName
// lower-cases its input before comparing it with them.
constexpr TCharSetName kCharSetNames[] = {
    {csUSASCII, "us-ascii"},
    {csISO8859, "iso-8859-1"},
    {csISO2022jp, "iso-2022-jp"},
    {csUTF8, "utf-8"},
};

}  // namespace

const char* CharSetMimeName(TCharSet CharSet) {
  for (const TCharSetName& entry : kCharSetNames)
    if (entry.CharSet == CharSet) return entry.Name;
  // Reached only for a value that is not in the table, so the caller gets a usable name and never
  // a null pointer.
  return "us-ascii";
}

// Returns false for an unknown name and leaves CharSet as the caller set it, so a default put
// there beforehand survives.
bool CharSetFromMimeName(std::string_view Name, TCharSet& CharSet) {
  const std::string name = LowerCase(std::string(Name));
  for (const TCharSetName& entry : kCharSetNames) {
    if (name == entry.Name) {
      CharSet = entry.CharSet;
      return true;
    }
  }
  // The spelling without the hyphen is accepted on reading only. It is kept out of the table, and
  // CharSetMimeName still writes "utf-8".
  if (name != "utf8") return false;
  CharSet = csUTF8;
  return true;
}

namespace {

// Zero before any constructor of the program runs, so no registration can come too early.
constinit TkvMessageStreaming g_streaming;

constexpr const char* kEncoderMissing =
    "Cannot write the message: the MIME encoder is not linked into this program";
constexpr const char* kDecoderMissing =
    "Cannot read the message: the MIME decoder is not linked into this program";

// The registered way of writing or reading; EMessageError with missing when there is none.
template <typename Function>
Function Registered(Function function, const char* missing) {
  // g_streaming starts zeroed, so a function nobody registered is null here and ends in an error
  // instead of a call through a null pointer.
  if (function == nullptr) throw EMessageError(missing);
  return function;
}

// Appends one address per item of the header list Name.
void AddHeaderAddresses(const TStrings& Lines, const std::string& Name, TkvAddressList& List) {
  // Items are added to what List already holds; nothing is cleared first. Reading headers into a
  // message that has recipients therefore extends its lists.
  TStringList items;
  GetHeaderList(Lines, Name, items);
  for (const std::string& text : items.Lines()) {
    auto address = std::make_unique<TkvMailAddress>();
    ParseAddress(text, *address);
    List.AddItem(address.get());
    // The pointer is given up only after AddItem has returned, so an address is still freed when
    // ParseAddress raises.
    address.release();
  }
}

}  // namespace

void RegisterMessageStreaming(const TkvMessageStreaming& Streaming) {
  // Replaces the whole set at once: a second registration that leaves a function null also removes
  // the one registered before.
  g_streaming = Streaming;
}

// ---- TkvCustomMessage ----

TkvCustomMessage::TkvCustomMessage(TComponent* AOwner)
    : TComponent(AOwner), FContentType("text/plain") {}

TkvCustomMessage::~TkvCustomMessage() {
  // The result of the removal is ignored, so a file that is already gone does not disturb
  // destruction.
  for (const std::string& file_name : TempFiles()->Lines()) std::remove(file_name.c_str());
}

// Copies the parts into the objects this message already owns, so pointers to its Sender, Body or
// lists stay valid. TempFiles is not copied: the files named there are removed by the source's
// destructor, not by this message's.
void TkvCustomMessage::Assign(const TPersistent* Source) {
  auto* source = dynamic_cast<const TkvCustomMessage*>(Source);
  if (source == nullptr) {
    TComponent::Assign(Source);
    return;
  }
  Sender()->Assign(source->Sender());
  Subject = source->Subject;
  Encoding = source->Encoding;
  CharSet = source->CharSet;
  Headers()->Assign(source->Headers());
  Body()->Assign(source->Body());
  Attachments()->Assign(source->Attachments());
  // Computed from the source's present contents, because its stored field may date from before
  // parts were added. The const method is needed here, as GetContentType would write to the
  // source.
  FContentType = source->ComputeContentType();
  Tag = source->Tag;
}

void TkvCustomMessage::Loaded() {
  TComponent::Loaded();
  if (Designing()) return;
  // Form descriptions keep only the attachments' file names; their bytes come from the files.
  for (int i = 0; i < Attachments()->Count(); ++i) {
    TkvAttItem* item = Attachments()->Items(i);
    item->Data->LoadFromFile(item->FileName);
  }
}

void TkvCustomMessage::Validate() {
  if (Sender()->Address.empty()) RaiseMessageError(SSenderRequired);
}

void TkvCustomMessage::Clear() {
  Body()->Clear();
  Attachments()->Clear();
  Sender()->Clear();
  Headers()->Clear();
  Subject = "";
  Encoding = meMIME;
  CharSet = csUSASCII;
  // Empty here, although the constructor starts with "text/plain"; ComputeContentType turns an
  // empty field into "text/plain" when there is a body and no attachment.
  FContentType = "";
}

void TkvCustomMessage::InterpretHeaders(const TStrings& Lines) {
  // The fields are read before the lines are kept, so if reading raises, Headers still holds its
  // former lines.
  ReadHeaderFields(Lines);
  Headers()->Assign(&Lines);
}

// The cases are tested from the most specific to the most general, and the first match decides.
// The stored FContentType counts only in the last one, a body without attachments.
ShortString TkvCustomMessage::ComputeContentType() const {
  if (Encoding == meUU) return ShortString();
  const int attachments = Attachments()->Count();
  const bool has_body = Body()->Count() > 0;

  // Starts false without attachments, so an empty list does not count as all alternatives.
  // "_alt.txt" with "_alt.htm" gives multipart/alternative, even beside a body; one more file
  // "a.pdf" stops the loop with false and leads to multipart/mixed.
  bool all_alternative = attachments > 0;
  for (int i = 0; i < attachments && all_alternative; ++i)
    all_alternative = LowerNamePart(Attachments()->Items(i)->FileName).starts_with("_alt.");
  if (all_alternative) return "multipart/alternative";

  if (attachments == 1 && !has_body) {
    // These two reserved names take precedence over the ContentType of the item itself, which is
    // used below for other single attachments.
    const std::string name = LowerNamePart(Attachments()->Items(0)->FileName);
    if (name == "_rtfbody.rtf") return "text/rtf";
    if (name == "_htmbody.htm") return "text/html";
  }
  if (!has_body) {
    if (attachments == 1) return Attachments()->Items(0)->ContentType;
    return attachments >= 2 ? "multipart/mixed" : "text/plain";
  }
  if (attachments > 0) return "multipart/mixed";
  return FContentType.empty() ? ShortString("text/plain") : FContentType;
}

ShortString TkvCustomMessage::GetContentType() {
  // The result is stored, so reading has an effect: after "text/html" is set, a read while the
  // body is still empty stores "text/plain", and that remains when the body is filled. Set the
  // type after the body.
  FContentType = ComputeContentType();
  return FContentType;
}

void TkvCustomMessage::SetContentType(const std::string& Value) {
  FContentType = LowerCase(Value);
}

void TkvCustomMessage::SetHeaders(const TStrings* Value) {
  Headers()->Assign(Value);
}

void TkvCustomMessage::SetBody(const TStrings* Value) {
  Body()->Assign(Value);
}

void TkvCustomMessage::SetAttachments(const TkvAttList* Value) {
  // Given its own list, the method must not clear it, since that would destroy the items about to
  // be copied. A null Value just empties the list.
  if (Value != Attachments()) {
    Attachments()->Clear();
    for (int i = 0; Value != nullptr && i < Value->Count(); ++i) {
      const TkvAttItem* source = Value->Items(i);
      auto item = std::make_unique<TkvAttItem>();
      if (Designing()) {
        // In a designer the data comes from the file when the form is loaded at run time.
        item->SetFileName(source->FileName);
        item->ContentType = source->ContentType;
        item->TransferEncoding = source->TransferEncoding;
      } else {
        item->Assign(source);
      }
      Attachments()->Add(item.get());
      item.release();
    }
  }
  FContentType = Attachments()->Count() > 0 ? "multipart/mixed" : "text/plain";
}

// ---- TkvMessage ----

TkvMessage::TkvMessage(TComponent* AOwner) : TkvCustomMessage(AOwner) {}

TkvMessage::~TkvMessage() = default;

// The casts pick out what only a message has; the base call then copies the shared fields and
// passes on a source of a foreign type. From an article, the recipient lists, Priority and
// ReturnReceipt stay as they were.
void TkvMessage::Assign(const TPersistent* Source) {
  if (auto* message = dynamic_cast<const TkvMessage*>(Source)) {
    Recipients()->Assign(message->Recipients());
    CC()->Assign(message->CC());
    BCC()->Assign(message->BCC());
    Priority = message->Priority;
    ReturnReceipt = message->ReturnReceipt;
  } else if (auto* article = dynamic_cast<const TkvArticle*>(Source)) {
    Headers()->Assign(article->Headers());
  }
  TkvCustomMessage::Assign(Source);
}

void TkvMessage::Validate() {
  TkvCustomMessage::Validate();
  // One non-empty address in any of the three lists is enough, so a message with only BCC
  // recipients passes. Entries with an empty address are skipped, not refused.
  for (const TkvAddressList* list : {Recipients(), CC(), BCC()})
    for (int i = 0; i < list->Count(); ++i)
      if (!list->Items(i)->Address.empty()) return;
  RaiseMessageError(SRecipientRequired);
}

void TkvMessage::Clear() {
  TkvCustomMessage::Clear();
  CC()->Clear();
  BCC()->Clear();
  Recipients()->Clear();
}

void TkvMessage::SaveToStream(TStream& Stream) {
  Registered(g_streaming.SaveMessage, kEncoderMissing)(*this, Stream);
}

void TkvMessage::LoadFromStream(TStream& Stream) {
  Registered(g_streaming.LoadMessage, kDecoderMissing)(*this, Stream);
}

void TkvMessage::ReadHeaderFields(const TStrings& Lines) {
  ParseAddress(GetHeaderValue(Lines, "FROM"), *Sender());
  AddHeaderAddresses(Lines, "TO", *Recipients());
  AddHeaderAddresses(Lines, "CC", *CC());
  AddHeaderAddresses(Lines, "BCC", *BCC());
  std::string subject = GetHeaderValue(Lines, "Subject");
  if (!subject.empty()) Subject = subject;
  std::string priority = GetHeaderValue(Lines, "X-Priority");
  // Priority is set on every call: "1" gives ptHigh, "5" gives ptLow, and anything else, such as
  // "3" or no header, gives ptNormal. Subject, by contrast, is kept when the header is empty, and
  // ReturnReceipt is only ever switched on.
  Priority = priority == "1" ? ptHigh : priority == "5" ? ptLow : ptNormal;
  if (!GetHeaderValue(Lines, "Return-receipt-to").empty()) ReturnReceipt = true;
}

void TkvMessage::SetRecipients(const TkvAddressList* Value) {
  Recipients()->Assign(Value);
}

void TkvMessage::SetCC(const TkvAddressList* Value) {
  CC()->Assign(Value);
}

void TkvMessage::SetBCC(const TkvAddressList* Value) {
  BCC()->Assign(Value);
}

// ---- TkvArticle ----

TkvArticle::TkvArticle(TComponent* AOwner) : TkvCustomMessage(AOwner) {}

void TkvArticle::Assign(const TPersistent* Source) {
  if (auto* article = dynamic_cast<const TkvArticle*>(Source)) NewsGroups = article->NewsGroups;
  TkvCustomMessage::Assign(Source);
}

void TkvArticle::Validate() {
  // The sender is checked first, so its error is the one reported when several fields are missing.
  // Unlike a message, an article also needs a subject.
  TkvCustomMessage::Validate();
  if (NewsGroups.empty()) RaiseMessageError(SNewsgroupRequired);
  if (Subject.empty()) RaiseMessageError(SSubjectRequired);
}

void TkvArticle::Clear() {
  NewsGroups.clear();
  TkvCustomMessage::Clear();
}

void TkvArticle::SaveToStream(TStream& Stream) {
  Registered(g_streaming.SaveArticle, kEncoderMissing)(*this, Stream);
}

void TkvArticle::LoadFromStream(TStream& Stream) {
  Registered(g_streaming.LoadArticle, kDecoderMissing)(*this, Stream);
}

void TkvArticle::ReadHeaderFields(const TStrings& Lines) {
  ParseAddress(GetHeaderValue(Lines, "FROM"), *Sender());
  // These three fields are overwritten even with an empty value, so nothing of a previously read
  // article remains in them; only an empty Subject leaves the old one standing.
  FPath = GetHeaderValue(Lines, "PATH");
  NewsGroups = GetHeaderValue(Lines, "NEWSGROUPS");
  FMessageID = GetHeaderValue(Lines, "MESSAGE-ID");
  std::string subject = GetHeaderValue(Lines, "Subject");
  if (!subject.empty()) Subject = subject;
}

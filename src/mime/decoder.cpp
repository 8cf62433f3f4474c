// The decoder core: input handling, header blocks, the top-level flow with its recovery and the
// dispatch by MIME type.
#include "mime/decoder.h"

#include <algorithm>
#include <memory>

#include "classlib/sysutils.h"
#include "codecs/base64.h"
#include "codecs/charsets.h"
#include "codecs/headerwords.h"
#include "codecs/uucode.h"
#include "common/exceptions.h"
#include "common/messagetable.h"

using namespace kvcl;

TkvCustomDecoder::TkvCustomDecoder(TStream& Source)
    : Stream(std::make_unique<TLineStream>()),
      MsgHeaders(std::make_unique<TkvHeaders>()),
      PartHeaders(std::make_unique<TkvHeaders>()) {
  // A NUL byte is data of the message: it must not end the text that follows it.
  Stream->NulEndsBlock = false;
  Stream->KeepsLines = false;
  // The copy takes exactly the room the input needs: LoadFromStream sizes it from Source.
  Stream->LoadFromStream(Source);
  Stream->Reset();
}

TkvCustomDecoder::TkvCustomDecoder(TStream& Source, TReadInPieces)
    : TkvCustomDecoder(nullptr, &Source) {}

TkvCustomDecoder::TkvCustomDecoder(std::unique_ptr<TStream> Source)
    : TkvCustomDecoder(std::move(Source), nullptr) {}

TkvCustomDecoder::TkvCustomDecoder(std::unique_ptr<TStream> Owned, TStream* Borrowed)
    : Stream(std::make_unique<TLineStream>()),
      MsgHeaders(std::make_unique<TkvHeaders>()),
      PartHeaders(std::make_unique<TkvHeaders>()),
      owned_input_(std::move(Owned)),
      input_(Borrowed != nullptr ? Borrowed : owned_input_.get()) {
  Stream->NulEndsBlock = false;
  Stream->KeepsLines = false;
  Stream->ReadFrom(*input_);
  input_size_ = Stream->SourceSize();
}

TkvCustomDecoder::~TkvCustomDecoder() = default;

void TkvCustomDecoder::Decode() {
  // Errors in the message's own header block, and those of the target's header interpretation,
  // reach the caller: there is no message to keep readable yet.
  ReadHeaders(*MsgHeaders);
  ApplyHeaders();
  try {
    if (GetHeaderValue(*MsgHeaders, "MIME-VERSION").find("1.0") != std::string::npos)
      DecodeMime();
    else
      DecodePlain();
  } catch (const EMessageParserError& E) {
    StoreRawMessage(E.Message);
  }
  RemoveTrailingDot();
  // Only the body tells whether the message is UTF-8; its header texts follow it.
  if (Message->CharSet == csUTF8) ReadHeaderTextsInUtf8();
}

void TkvCustomDecoder::ReadHeaders(TkvHeaders& Headers) {
  Headers.Clear();
  std::vector<std::string>& lines = Headers.MutableLines();
  std::string_view line;
  for (;;) {
    line = NextLine();
    if (line.empty() || AtEnd() || line == TLineStream::EndMarker) break;
    lines.emplace_back(line);
  }
  // A line of four code-255 characters inside the text reads like the end marker.
  if (line == TLineStream::EndMarker && !AtEnd()) RaiseError(SUnableToRetrieveHeaders);
}

void TkvCustomDecoder::RaiseError(unsigned Id) {
  throw EMessageParserError(MessageTextOrEmpty(Id));
}

void TkvCustomDecoder::StoreRawMessage(const std::string& ErrorText) {
  warnings_.push_back(ErrorText +
                      ": the message was not read as it says; its whole text is kept as the "
                      "attachment original.eml");
  TStringList& body = *Message->Body();
  body.Add("The following error has been occured while processing the message:");
  body.Add(ErrorText);
  body.Add("The original message will be stored as an attachment");
  try {
    auto item = std::make_unique<TkvAttItem>();
    item->SetFileName("original.eml");
    item->TransferEncoding = te7Bit;
    item->ContentType = "message/rfc822";
    if (input_ == nullptr) {
      Stream->Reset();
      item->Data->LoadFromStream(*Stream);
    } else {
      // The bytes the input had when the reading began, from its start.
      input_->SetPosition(0);
      item->Data->SetSize(input_size_);
      if (input_size_ > 0) input_->ReadBuffer(item->Data->Memory(), input_size_);
    }
    Message->Attachments()->Add(item.get());
    item.release();
  } catch (const EStreamError&) {
    // An input that cannot be read again, or that memory cannot hold, is no parse error to keep
    // quiet about.
    throw;
  } catch (const std::exception&) {
    // The three lines already tell what happened; losing the copy must not lose the message.
  }
}

void TkvCustomDecoder::RemoveTrailingDot() {
  // The line "." that ends SMTP or POP3 data, when a message still carries it, is the last
  // line of the input. A body whose last line is "." while the input ends otherwise (the
  // first part of a multipart message, followed by its closing delimiter) keeps that line.
  if (!InputEndsWithDotLine()) return;
  TStringList& body = *Message->Body();
  if (body.Count() > 0 && body.At(body.Count() - 1) == ".") body.Delete(body.Count() - 1);
}

std::string TkvCustomDecoder::InputTail(int64_t Count) const {
  const int64_t length = std::min(Count, input_size_);
  std::string tail(static_cast<size_t>(length), '\0');
  input_->SetPosition(input_size_ - length);
  if (length > 0) input_->ReadBuffer(tail.data(), length);
  return tail;
}

bool TkvCustomDecoder::InputEndsWithDotLine() const {
  // Only the end of the input counts: its line breaks, the "." before them and the byte before
  // that. What the line stream does not hold of it is read back from the end of the input, as
  // far as its line breaks go.
  auto enough = [](std::string_view End, bool Whole) {
    const size_t last = End.find_last_not_of("\r\n");
    return Whole || (last != std::string_view::npos && last > 0);
  };
  bool whole = false;
  std::string_view text = Stream->HeldEnd(whole);
  std::string tail;
  for (int64_t count = 4096; !enough(text, whole); count *= 2) {
    tail = InputTail(count);
    text = tail;
    whole = static_cast<int64_t>(tail.size()) == input_size_;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty() || text.back() != '.') return false;
  text.remove_suffix(1);
  return text.empty() || text.back() == '\n' || text.back() == '\r';
}

void TkvCustomDecoder::DecodeMime() {
  // This mailer labels single text bodies with a multipart type; the target's own copy of the
  // headers, made by ApplyHeaders, keeps the line.
  if (GetHeaderValue(*MsgHeaders, "X-Mailer") == "V Mailsystem R #0001")
    DeleteHeader(*MsgHeaders, "Content-Type");
  std::string ct = GetHeaderValue(*MsgHeaders, "Content-type");
  std::string type = LowerCase(ct);
  if (type.find("multipart/alternative") != std::string::npos) {
    DecodeAlternative();
  } else if (type.find("multipart") != std::string::npos) {
    DecodeMultipart();
  } else if (!type.empty() && type.find("text/") == std::string::npos) {
    DecodeAttachment();
  } else {
    // A text type that carries a file name is an attachment, except the name this one mailer
    // puts on its text bodies.
    std::string name = GetHeaderParam("name", ct);
    if (!name.empty() && name != "cc:Mail")
      DecodeAttachment();
    else
      DecodeTextBody();
  }
}

namespace {

// Name and address of each of the last items of Target from the items of Source, in order.
void CopyAddressTexts(const TkvAddressList& Source, TkvAddressList& Target) {
  const int first = Target.Count() - Source.Count();
  if (first < 0) return;
  for (int i = 0; i < Source.Count(); ++i) {
    Target.Items(first + i)->Name = Source.Items(i)->Name;
    Target.Items(first + i)->Address = Source.Items(i)->Address;
  }
}

void CopyHeaderTexts(TkvCustomMessage& Source, TkvCustomMessage& Target) {
  if (!Source.Subject.empty()) Target.Subject = Source.Subject;
  Target.Sender()->Name = Source.Sender()->Name;
  Target.Sender()->Address = Source.Sender()->Address;
}

// A short text made UTF-8: bytes that are not become U+FFFD, cut between characters.
void RepairShortText(ShortString& Text) {
  if (IsValidUtf8(Text.str())) return;
  const std::string repaired = RepairUtf8(Text.str());
  Text = repaired.substr(0, Utf8PrefixLength(repaired, ShortString::kMaxLength));
}

void RepairAddressTexts(TkvAddressList& List) {
  for (int i = 0; i < List.Count(); ++i) {
    RepairShortText(List.Items(i)->Name);
    RepairShortText(List.Items(i)->Address);
  }
}

}  // namespace

void ReadHeaderTextsInUtf8(TkvCustomMessage& Message, const TStrings& Headers) {
  // The header fields are read once more into a scratch message of the target's class, whose
  // texts then replace the target's; the lists keep their items and their order. The scratch
  // message needs no copy of the lines.
  const TUtf8HeaderWords utf8_words;
  auto* message = dynamic_cast<TkvMessage*>(&Message);
  try {
    if (message != nullptr) {
      TkvMessage scratch(nullptr);
      scratch.ReadHeaderFields(Headers);
      CopyHeaderTexts(scratch, Message);
      CopyAddressTexts(*scratch.Recipients(), *message->Recipients());
      CopyAddressTexts(*scratch.CC(), *message->CC());
      CopyAddressTexts(*scratch.BCC(), *message->BCC());
    } else if (dynamic_cast<TkvArticle*>(&Message) != nullptr) {
      TkvArticle scratch(nullptr);
      scratch.ReadHeaderFields(Headers);
      CopyHeaderTexts(scratch, Message);
    }
  } catch (const std::exception&) {
    // The texts read the first time stay; they are made UTF-8 below.
  }
  RepairShortText(Message.Subject);
  RepairShortText(Message.Sender()->Name);
  RepairShortText(Message.Sender()->Address);
  if (message != nullptr) {
    RepairAddressTexts(*message->Recipients());
    RepairAddressTexts(*message->CC());
    RepairAddressTexts(*message->BCC());
  }
}

void TkvCustomDecoder::ReadHeaderTextsInUtf8() {
  ::ReadHeaderTextsInUtf8(*Message, *MsgHeaders);
}

std::string TkvCustomDecoder::PartHeaderValue(const TkvHeaders& Headers,
                                              const std::string& Name) const {
  if (Message->CharSet != csUTF8) return GetHeaderValue(Headers, Name);
  const TUtf8HeaderWords utf8_words;
  return GetHeaderValue(Headers, Name);
}

std::string TkvCustomDecoder::ParamFileName(const std::string& Param,
                                            const std::string& Value) const {
  const bool utf8 = Message->CharSet == csUTF8;
  std::string name = GetHeaderParam(Param, Value);
  // Many mailers put encoded words inside a quoted file name, which RFC 2047 section 5 does
  // not provide for; readers decode them all the same.
  if (name.find("=?") != std::string::npos)
    name = DecodeHeaderWords(name, utf8 ? THeaderWordsTarget::kUtf8 : THeaderWordsTarget::kBytes);
  if (!utf8) return name;
  name = RepairUtf8(name);
  name.resize(Utf8PrefixLength(name, ShortString::kMaxLength));
  return name;
}

bool NamesCharSet(const std::string& Charset, TCharSet CharSet) {
  TCharSet named = csUSASCII;
  return CharSetFromMimeName(Charset, named) && named == CharSet;
}

bool NamesUtf8(const std::string& Charset) {
  return NamesCharSet(Charset, csUTF8);
}

bool TkvCustomDecoder::IsClosingDelimiter(std::string_view Line) const {
  return Line.size() == Boundary.size() + 2 && Line.substr(0, Boundary.size()) == Boundary &&
         Line.substr(Boundary.size()) == "--";
}

TTransferEncoding DecoderTransferEncoding(const std::string& Value, bool& UUData) {
  std::string cte = LowerCase(Value);
  UUData = false;
  if (cte == "base64") return teBase64;
  if (cte.rfind("x-uue", 0) == 0) {
    UUData = true;
    return teBase64;
  }
  if (cte == "quoted-printable") return teQuotedPrintable;
  return te7Bit;
}

std::string TkvCustomDecoder::ReadAttachmentData(TkvAttItem& Item, bool UUData, DataEnd End) {
  // The data grows as it is decoded: a memory stream grows without copying its bytes again, so
  // no look ahead at the input for the size of the part is needed.
  TMemoryStream& data = *Item.Data;
  const TTransferEncoding encoding = Item.TransferEncoding;
  TQuotedPrintableLineDecoder qp_decoder(data);
  bool last_soft_break = false;  // the last quoted-printable line ended with "="
  bool has_lines = false;
  auto add = [&](const char* bytes, size_t count) {
    data.WriteBuffer(bytes, static_cast<int64_t>(count));
  };
  std::string ended;
  ReadLinesUntil(
      [&](std::string_view line) {
        // Every delimiter begins with "-": most data lines are told apart by their first byte.
        if (End == DataEnd::kDelimiter && !line.empty() && line[0] == '-' &&
            line.substr(0, Boundary.size()) == Boundary)
          return true;
        switch (encoding) {
          case teBase64:
            if (End == DataEnd::kDotLine && line == ".") return true;
            if (line.empty()) break;
            // Lines are decoded whole, however long, so no data is cut; a line never decodes to
            // more bytes than it has characters.
            if (!UUData) {
              AppendBase64Line(line, data);
            } else if (line == "`" || line == "end" || IsUUBeginLine(line)) {
              break;
            } else {
              UUDecodeLine(line, decoded_, line.size());
              add(decoded_.data(), decoded_.size());
            }
            break;
          case teQuotedPrintable:
            qp_decoder.AddLine(line, HeldAfter(line));
            last_soft_break = !line.empty() && line.back() == '=';
            break;
          case te7Bit:
            // Each line break is written with the next line, so that the last one can be left out.
            if (has_lines) add("\r\n", 2);
            add(line.data(), line.size());
            break;
        }
        has_lines = true;
        return false;
      },
      ended);
  // The line break before a delimiter line belongs to the delimiter (RFC 2046 section 5.1.1),
  // not to the data of the part; at the end of the input the last line keeps its break.
  const bool at_delimiter = End == DataEnd::kDelimiter && !ended.empty();
  // Base64 lines go into the room without moving the position: it ends after the data, as
  // after every other way of writing it.
  if (encoding == teBase64 && !UUData) data.SetPosition(data.Size());
  if (encoding == te7Bit && has_lines && !at_delimiter) add("\r\n", 2);
  if (encoding == teQuotedPrintable) {
    qp_decoder.Finish();
    if (at_delimiter && has_lines && !last_soft_break) DropLastLineBreak(data);
  }
  return ended;
}

void TkvCustomDecoder::AppendBase64Line(std::string_view Line, TMemoryStream& Data) {
  // The line is decoded straight into the stream's room, which grows only when the most the line
  // can give might not fit; the size then takes in what it gave. No scratch copy, and one size
  // change for most lines.
  const int64_t size = Data.Size();
  const int64_t most = size + static_cast<int64_t>(Base64DecodedRoom(Line.size()));
  if (most > Data.Capacity()) {
    Data.SetSize(most);
    Data.SetSize(size);
  }
  const size_t decoded = Base64DecodeInto(Line, Data.Memory() + size);
  Data.SetSize(size + static_cast<int64_t>(decoded));
}

void TkvCustomDecoder::DropLastLineBreak(TMemoryStream& Data) {
  // The codec ends every line without a soft break with CR LF (unless its last byte is 26).
  int64_t size = Data.Size();
  if (size >= 2 && Data.Memory()[size - 2] == '\r' && Data.Memory()[size - 1] == '\n') {
    Data.SetSize(size - 2);
    Data.SetPosition(size - 2);
  }
}

void TkvCustomDecoder::DecodeQuotedPrintable(TStrings& Lines, TStream& Target) {
  QP = std::make_unique<TQuotedPrintable>(&Target, &Lines);
  // The codec lives only while it works, also when it raises.
  struct Release {
    std::unique_ptr<TQuotedPrintable>& Codec;
    ~Release() { Codec.reset(); }
  } release{QP};
  QP->Decode();
}

void TkvCustomDecoder::LoadDecodedBody(TMemoryStream& Source) {
  Message->Body()->Clear();
  TakeDecodedText(Source);
}

void TkvCustomDecoder::TakeDecodedText(TMemoryStream& Decoded) {
  // The body's block is split as the line stream splits the message, so a decoded NUL byte
  // (=00 or base64) stays in its line instead of ending the body there.
  Message->Body()->AppendBlockText(
      std::string_view(Decoded.Memory(), static_cast<size_t>(Decoded.Size())));
  Decoded.SetSize(0);
  Decoded.SetPosition(0);
}

void TkvCustomDecoder::ReserveBodyText(bool Base64) const {
  // Quoted-printable and base64 text is never much longer decoded than encoded, so the block
  // fills its room without being moved; room never written takes no memory. Lines that end in
  // a lone LF decode with CR LF and may outgrow it: the block then grows as a stream does.
  const int64_t input_size = input_ != nullptr ? input_size_ : Stream->Size();
  const auto room =
      Base64 ? Base64DecodedRoom(static_cast<size_t>(input_size)) : static_cast<size_t>(input_size);
  Message->Body()->ReserveBlockText(static_cast<int64_t>(room));
}

void TkvCustomDecoder::WarnUnclosed(const TkvAttItem& Item, const char* Closer) {
  warnings_.push_back("the message ends inside the attachment \"" + Item.FileName.str() +
                      "\" before its " + Closer + "; its data may be incomplete");
}

void TkvCustomDecoder::SkipToEnd() {
  while (!AtEnd()) NextLine();
}

void TkvMessageDecoder::ApplyHeaders() {
  auto* message = dynamic_cast<TkvMessage*>(Message);
  if (message == nullptr) throw EInvalidCast(kInvalidCast);
  message->InterpretHeaders(*MsgHeaders);
}

void TkvArticleDecoder::ApplyHeaders() {
  auto* article = dynamic_cast<TkvArticle*>(Message);
  if (article == nullptr) throw EInvalidCast(kInvalidCast);
  article->InterpretHeaders(*MsgHeaders);
}

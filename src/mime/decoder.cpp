// The decoder core: input handling, header blocks, the top-level flow with its recovery, the
// dispatch by MIME type, and the message classes' LoadFromStream and InterpretHeaders.
#include "mime/decoder.h"

#include <memory>

#include "classlib/sysutils.h"
#include "codecs/base64.h"
#include "codecs/uucode.h"
#include "common/exceptions.h"
#include "common/messagetable.h"

TkvCustomDecoder::TkvCustomDecoder(TStream& Source)
    : Stream(new TLineStream), MsgHeaders(new TkvHeaders), PartHeaders(new TkvHeaders) {
  Stream->LoadFromStream(Source);
  Stream->Reset();
}

TkvCustomDecoder::~TkvCustomDecoder() {
  delete QP;
  delete Stream;
  delete PartHeaders;
  delete MsgHeaders;
}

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

void TkvCustomDecoder::RaiseError(unsigned Id) { throw EMessageParserError(MessageTextOrEmpty(Id)); }

void TkvCustomDecoder::StoreRawMessage(const std::string& ErrorText) {
  TStringList& body = *Message->Body();
  body.Add("The following error has been occured while processing the message:");
  body.Add(ErrorText);
  body.Add("The original message will be stored as an attachment");
  try {
    auto item = std::make_unique<TkvAttItem>();
    item->SetFileName("original.eml");
    item->TransferEncoding = te7Bit;
    item->ContentType = "message/rfc822";
    Stream->Reset();
    item->Data->LoadFromStream(*Stream);
    Message->Attachments()->Add(item.get());
    item.release();
  } catch (const std::exception&) {
    // The three lines already tell what happened; losing the copy must not lose the message.
  }
}

void TkvCustomDecoder::RemoveTrailingDot() {
  TStringList& body = *Message->Body();
  if (body.Count() > 0 && body.At(body.Count() - 1) == ".") body.Delete(body.Count() - 1);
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
  TMemoryStream& data = *Item.Data;
  TStringList qp_lines;
  std::string_view line;
  for (;;) {
    line = NextLine();
    if (AtEnd()) break;
    if (End == DataEnd::kDelimiter && line.substr(0, Boundary.size()) == Boundary) break;
    switch (Item.TransferEncoding) {
      case teBase64:
        if (End == DataEnd::kDotLine && line == ".") return std::string(line);
        if (line.empty()) break;
        // Lines are decoded whole, however long, so no data is cut; a line never decodes to
        // more bytes than it has characters.
        if (!UUData) {
          Base64Decode(line, decoded_, line.size());
        } else if (line == "`" || line == "end" || IsUUBeginLine(line)) {
          break;
        } else {
          UUDecodeLine(line, decoded_, line.size());
        }
        data.WriteBuffer(decoded_.data(), static_cast<int64_t>(decoded_.size()));
        break;
      case teQuotedPrintable:
        qp_lines.MutableLines().emplace_back(line);
        break;
      case te7Bit:
        data.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
        data.WriteBuffer("\r\n", 2);
        break;
    }
  }
  std::string ended = AtEnd() ? std::string() : std::string(line);
  if (Item.TransferEncoding == teQuotedPrintable) DecodeQuotedPrintable(qp_lines, data);
  return ended;
}

void TkvCustomDecoder::DecodeQuotedPrintable(TStrings& Lines, TStream& Target) {
  QP = new TQuotedPrintable(&Target, &Lines);
  try {
    QP->Decode();
  } catch (...) {
    delete QP;
    QP = nullptr;
    throw;
  }
  delete QP;
  QP = nullptr;
}

void TkvCustomDecoder::LoadDecodedBody(TMemoryStream& Source) {
  Source.SetPosition(0);
  Message->Body()->LoadFromStream(Source);
}

void TkvCustomDecoder::SkipToEnd() {
  while (!AtEnd()) NextLine();
}

// The message classes read themselves through their decoder.

void TkvMessage::LoadFromStream(TStream& Stream) {
  TkvMessageDecoder decoder(Stream);
  decoder.Message = this;
  decoder.Decode();
}

void TkvArticle::LoadFromStream(TStream& Stream) {
  TkvArticleDecoder decoder(Stream);
  decoder.Message = this;
  decoder.Decode();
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

namespace {

// Appends one address per item of the header list Name.
void AddHeaderAddresses(const TStrings& Lines, const std::string& Name, TkvAddressList& List) {
  TStringList items;
  GetHeaderList(Lines, Name, items);
  for (const std::string& text : items.Lines()) {
    auto address = std::make_unique<TkvMailAddress>();
    ParseAddress(text, *address);
    List.AddItem(address.get());
    address.release();
  }
}

}  // namespace

void TkvMessage::InterpretHeaders(const TStrings& Lines) {
  ParseAddress(GetHeaderValue(Lines, "FROM"), *Sender());
  AddHeaderAddresses(Lines, "TO", *Recipients());
  AddHeaderAddresses(Lines, "CC", *CC());
  AddHeaderAddresses(Lines, "BCC", *BCC());
  std::string subject = GetHeaderValue(Lines, "Subject");
  if (!subject.empty()) Subject = subject;
  std::string priority = GetHeaderValue(Lines, "X-Priority");
  Priority = priority == "1" ? ptHigh : priority == "5" ? ptLow : ptNormal;
  if (!GetHeaderValue(Lines, "Return-receipt-to").empty()) ReturnReceipt = true;
  Headers()->Assign(&Lines);
}

void TkvArticle::InterpretHeaders(const TStrings& Lines) {
  ParseAddress(GetHeaderValue(Lines, "FROM"), *Sender());
  FPath = GetHeaderValue(Lines, "PATH");
  NewsGroups = GetHeaderValue(Lines, "NEWSGROUPS");
  FMessageID = GetHeaderValue(Lines, "MESSAGE-ID");
  std::string subject = GetHeaderValue(Lines, "Subject");
  if (!subject.empty()) Subject = subject;
  Headers()->Assign(&Lines);
}

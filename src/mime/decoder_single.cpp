// The decoder's readers of single-part and non-MIME bodies: a text body, a body that is one
// attachment, and plain text that may carry UU-encoded files.
#include <memory>

#include "classlib/sysutils.h"
#include "codecs/quotedprintable.h"
#include "codecs/uucode.h"
#include "common/exceptions.h"
#include "common/messagetable.h"
#include "mime/decoder.h"

using namespace kvcl;

void TkvCustomDecoder::DecodeTextBody() {
  std::string ct = GetHeaderValue(*MsgHeaders, "Content-Type");
  std::string media = LowerCase(ShortString(GetMediaType(ct)).str());
  if (media == "text/html")
    Message->SetContentType("text/html");
  else if (media == "text/rtf")
    Message->SetContentType("text/rtf");
  std::string charset = LowerCase(ShortString(GetHeaderParam("CharSet", ct)).str());
  std::string cte = LowerCase(GetHeaderValue(*MsgHeaders, "Content-Transfer-Encoding"));
  TStringList& body = *Message->Body();
  body.Clear();

  // A relay that converted an 8-bit text says so in X-MIME-Autoconverted (letter case matters).
  bool is_qp = cte == "quoted-printable" ||
               GetHeaderValue(*MsgHeaders, "X-MIME-Autoconverted").find("quoted-printable") !=
                   std::string::npos;
  bool is_b64 = cte == "base64";
  if (NamesCharSet(charset, csISO2022jp)) Message->CharSet = csISO2022jp;
  if (is_qp) Message->CharSet = csISO8859;
  if (NamesUtf8(charset)) Message->CharSet = csUTF8;

  // The lines are taken from the line stream's blocks as views, and the decoded text goes to the
  // body's block a piece at a time: only the body keeps a copy, and no string per line.
  std::string ended;
  TMemoryStream decoded;
  if (is_b64) {
    try {
      ReserveBodyText(true);
      ReadLinesUntil(
          [&](std::string_view line) {
            if (line.empty() || line == ".") return false;
            AppendBase64Line(line, decoded);
            if (decoded.Size() >= kDecodedPiece) TakeDecodedText(decoded);
            return false;
          },
          ended);
    } catch (...) {
      body.Clear();  // a body that does not decode has no lines
      throw;
    }
    TakeDecodedText(decoded);
    return;
  }

  // Quoted-printable lines are decoded as they come; the body is made of the decoded text.
  TQuotedPrintableLineDecoder qp_decoder(decoded);
  std::vector<std::string>& lines = body.MutableLines();
  // Only now: taking the lines splits the body's block, and would drop the room reserved in it.
  if (is_qp) ReserveBodyText(false);
  bool has_uu_block = false;
  ReadLinesUntil(
      [&](std::string_view line) {
        has_uu_block = IsUUBeginLine(line);
        if (has_uu_block) return true;
        if (!is_qp) {
          lines.emplace_back(line);
        } else {
          qp_decoder.AddLine(line, HeldAfter(line));
          if (decoded.Size() >= kDecodedPiece) TakeDecodedText(decoded);
        }
        return false;
      },
      ended);
  if (has_uu_block) {
    // The text carries UU blocks: read it again from its first line as a plain body. Reading
    // the header block again only moves past it; the target's fields are not applied twice.
    Stream->Reset();
    body.Clear();
    ReadHeaders(*MsgHeaders);
    DecodePlain();
    return;
  }
  if (is_qp) {
    qp_decoder.Finish();
    TakeDecodedText(decoded);
  }
}

void TkvCustomDecoder::DecodeAttachment() {
  auto item = std::make_unique<TkvAttItem>();
  try {
    ShortString ct = GetHeaderValue(*MsgHeaders, "Content-type");
    if (ct.empty()) RaiseError(SMissingContentType);
    std::string media = GetMediaType(ct);
    // The media type of the header wins over the one the registry gives the name.
    item->SetFileName(ParamFileName("name", ct));
    item->ContentType = media;
    bool uu_data = false;
    TTransferEncoding encoding =
        DecoderTransferEncoding(GetHeaderValue(*MsgHeaders, "Content-Transfer-Encoding"), uu_data);
    if (item->FileName.empty()) {
      std::string disposition = PartHeaderValue(*MsgHeaders, "Content-Disposition");
      item->SetFileName(ParamFileName("filename", disposition));
      if (item->FileName.empty())
        item->SetFileName("att." + IntToStr(Message->Attachments()->Count()));
    }
    item->TransferEncoding = encoding;
    item->ContentType = media;
    ReadAttachmentData(*item, uu_data,
                       encoding == teBase64 ? DataEnd::kDotLine : DataEnd::kEndOfData);
    Message->Attachments()->Add(item.get());
    item.release();
  } catch (const EMessageParserError&) {
    throw;
  } catch (const EStreamError&) {
    throw;  // the input or the memory failed, not the message's data
  } catch (const std::exception&) {
    RaiseError(SAttachmentDecodeError);
  }
}

void TkvCustomDecoder::DecodePlain() {
  std::vector<std::string>& lines = Message->Body()->MutableLines();
  for (;;) {
    std::string_view line = NextLine();
    if (AtEnd()) break;
    if (IsUUBeginLine(line)) {
      // The blocks run to the end of the input; the begin line is not part of the body, and
      // neither is the empty line that separates the text from the block (a UU writer puts one
      // before every block).
      if (!lines.empty() && lines.back().empty()) lines.pop_back();
      ExtractUUBlocks(std::string(line));
      Message->Encoding = meUU;
      continue;
    }
    lines.emplace_back(line);
  }
}

namespace {

bool IsUUEndLine(std::string_view Line) {
  return Line == "`" || (Line.size() == 3 && SameText(Line, "END"));
}

}  // namespace

void TkvCustomDecoder::ExtractUUBlocks(std::string BeginLine) {
  std::string begin_line = std::move(BeginLine);
  std::unique_ptr<TkvAttItem> item;
  try {
    for (;;) {
      item = std::make_unique<TkvAttItem>();
      item->SetFileName(ShortString(UUFileName(begin_line)));
      if (item->FileName.empty())
        item->SetFileName("att." + IntToStr(Message->Attachments()->Count()));
      TMemoryStream& data = *item->Data;
      for (;;) {
        std::string_view line = NextLine();
        if (AtEnd()) {
          WarnUnclosed(*item, "end line");
          break;
        }
        if (IsUUEndLine(line)) break;
        if (line.empty()) continue;
        UUDecodeLine(line, decoded_, line.size());
        data.WriteBuffer(decoded_.data(), static_cast<int64_t>(decoded_.size()));
      }
      Message->Attachments()->Add(item.get());
      item.release();
      // Text between blocks and after the last one belongs to neither body nor attachment.
      for (;;) {
        std::string_view line = NextLine();
        if (AtEnd()) return;
        if (IsUUBeginLine(line)) {
          begin_line.assign(line);
          break;
        }
      }
    }
  } catch (const EStreamError&) {
    throw;  // the input or the memory failed, not the message's data
  } catch (const std::exception&) {
    RaiseError(SAttachmentDecodeError);
  }
}

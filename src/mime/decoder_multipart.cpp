// The decoder's multipart reader (RFC 2046 section 5.1): the first part becomes the body, every
// further part an attachment; a multipart/alternative nested as the first part is understood.
#include <memory>

#include "classlib/application.h"
#include "classlib/sysutils.h"
#include "common/exceptions.h"
#include "common/messagetable.h"
#include "mime/decoder.h"

using namespace kvcl;

void TkvCustomDecoder::DecodeAlternative() {
  // Every later part without a file name is an alternative body ("_alt." names).
  Alternative = true;
  DecodeMultipart();
}

void TkvCustomDecoder::DecodeMultipart() {
  Boundary = "--" + GetHeaderParam("Boundary", GetHeaderValue(*MsgHeaders, "Content-Type"));
  // The preamble runs up to the first line that is the delimiter exactly.
  for (;;) {
    std::string_view line = NextLine();
    if (AtEnd()) RaiseError(SNoBoundary);
    if (line == Boundary) break;
  }
  DecodeFirstPart();
  DecodeParts();
}

void TkvCustomDecoder::DecodeFirstPart() {
  PartHeaders->Clear();
  ReadHeaders(*PartHeaders);
  std::string ct = GetHeaderValue(*PartHeaders, "Content-Type");
  const std::string charset = LowerCase(ShortString(GetHeaderParam("CharSet", ct)).str());
  if (NamesCharSet(charset, csISO2022jp)) Message->CharSet = csISO2022jp;
  if (NamesUtf8(charset)) Message->CharSet = csUTF8;
  InAlternative = LowerCase(ct).find("multipart/alternative") != std::string::npos;
  if (InAlternative) {
    OuterBoundary = Boundary;
    Boundary = "--" + GetHeaderParam("boundary", ct);
    for (;;) {
      std::string_view line = NextLine();
      if (AtEnd()) RaiseError(SNoBoundary);
      if (line == Boundary) break;
    }
    PartHeaders->Clear();
    ReadHeaders(*PartHeaders);
    // The first alternative is the body: a UTF-8 label there makes the target UTF-8 (an
    // ISO-2022-JP one is not looked at here).
    if (NamesUtf8(GetHeaderParam("charset", GetHeaderValue(*PartHeaders, "Content-Type"))))
      Message->CharSet = csUTF8;
  }

  std::string cte = LowerCase(GetHeaderValue(*PartHeaders, "Content-Transfer-Encoding"));
  bool is_b64 = cte == "base64";
  if (is_b64 && !IsTextInBase64()) {
    // Binary data is no body: DecodeParts reads this part as the first attachment.
    first_part_pending_ = true;
    return;
  }

  TStringList& body = *Message->Body();
  body.Clear();
  bool is_qp = cte == "quoted-printable";
  if (is_qp && Message->CharSet != csUTF8) Message->CharSet = csISO8859;
  std::string ended;
  if (!is_b64) {
    // The text ends only at a line that is the delimiter or the closing delimiter exactly.
    std::vector<std::string>& lines = body.MutableLines();
    for (;;) {
      std::string_view line = NextLine();
      if (AtEnd()) break;
      if (line == Boundary || IsClosingDelimiter(line)) {
        ended.assign(line);
        break;
      }
      lines.emplace_back(line);
    }
    // The line break before the delimiter belongs to it (RFC 2046 section 5.1.1): a last empty
    // line is that break, not a line of the text.
    if (!ended.empty() && !lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty()) lines.emplace_back();
    if (is_qp) {
      TMemoryStream decoded;
      DecodeQuotedPrintable(body, decoded);
      LoadDecodedBody(decoded);
    }
  } else {
    // A Japanese or UTF-8 text in base64 is the body, its lines taken a piece at a time.
    TMemoryStream decoded;
    try {
      for (;;) {
        std::string_view line = NextLine();
        if (AtEnd()) break;
        if (line.substr(0, Boundary.size()) == Boundary) {
          ended.assign(line);
          break;
        }
        if (line.empty()) continue;
        AppendBase64Line(line, decoded);
        if (decoded.Size() >= kDecodedPiece) TakeDecodedText(decoded);
      }
    } catch (...) {
      body.Clear();  // a body that does not decode has no lines
      throw;
    }
    TakeDecodedText(decoded);
  }

  if (AtEnd()) RaiseError(SNoBoundary);
  if (!IsClosingDelimiter(ended)) return;
  if (InAlternative) {
    // A nested alternative closed right after its first alternative: the parts of the
    // enclosing multipart that follow it are still read.
    ended = LeaveAlternative();
    if (!IsClosingDelimiter(ended)) return;
  }
  FinishSinglePartMultipart();
}

bool TkvCustomDecoder::IsTextInBase64() const {
  if (Message->CharSet == csISO2022jp) return true;
  const std::string media = LowerCase(GetMediaType(GetHeaderValue(*PartHeaders, "Content-Type")));
  return Message->CharSet == csUTF8 && (media.empty() || media.starts_with("text/"));
}

void TkvCustomDecoder::FinishSinglePartMultipart() {
  Message->SetContentType(ShortString(GetMediaType(GetHeaderValue(*PartHeaders, "Content-Type"))));
  SkipToEnd();
}

std::string TkvCustomDecoder::LeaveAlternative() {
  InAlternative = false;
  Boundary = OuterBoundary;
  for (;;) {
    std::string_view line = NextLine();
    if (AtEnd()) RaiseError(SNoClosingBoundary);
    if (line.substr(0, Boundary.size()) == Boundary) return std::string(line);
  }
}

void TkvCustomDecoder::DecodeParts() {
  if (AtEnd()) {
    // Only a first part still to be read as an attachment can be left here: the input ended
    // in its header block.
    if (first_part_pending_)
      warnings_.push_back("the message ends before the data of its first part");
    return;
  }
  bool done = false;
  while (!done) {
    Application->ProcessMessages();
    if (!first_part_pending_) {
      PartHeaders->Clear();
      ReadHeaders(*PartHeaders);
    }
    first_part_pending_ = false;

    auto item = std::make_unique<TkvAttItem>();
    try {
      ShortString ct = GetHeaderValue(*PartHeaders, "Content-type");
      if (ct.empty()) ct = "text/plain";
      std::string media = GetMediaType(ct);
      item->ContentType = media;
      item->SetFileName(ParamFileName("name", ct));
      bool uu_data = false;
      TTransferEncoding encoding = DecoderTransferEncoding(
          GetHeaderValue(*PartHeaders, "Content-Transfer-Encoding"), uu_data);
      item->TransferEncoding = encoding;
      if (item->FileName.empty()) {
        std::string disposition = PartHeaderValue(*PartHeaders, "Content-Disposition");
        item->SetFileName(ParamFileName("filename", disposition));
        item->TransferEncoding = encoding;
        if (item->FileName.empty()) {
          const char* prefix = InAlternative || Alternative ? "_alt." : "att.";
          item->SetFileName(prefix + IntToStr(Message->Attachments()->Count()));
          item->TransferEncoding = encoding;
          item->ContentType = media;
        }
      }
      std::string ended = ReadAttachmentData(*item, uu_data, DataEnd::kDelimiter);
      if (ended.empty()) WarnUnclosed(*item, "closing delimiter");
      Message->Attachments()->Add(item.get());
      item.release();

      done = AtEnd() || IsClosingDelimiter(ended);
      if (done && InAlternative) {
        // The nested alternative is finished, not the message: go on with the enclosing level.
        ended = LeaveAlternative();
        done = IsClosingDelimiter(ended);
      }
    } catch (const EMessageParserError&) {
      throw;
    } catch (const EStreamError&) {
      throw;  // the input or the memory failed, not the message's data
    } catch (const std::exception&) {
      RaiseError(SAttachmentDecodeError);
    }
  }
}

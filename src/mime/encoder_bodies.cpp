// The encoder's body writers for everything but a plain single-part text: multipart/mixed and
// multipart/alternative bodies (RFC 2046 section 5.1), a body that is one attachment, HTML and
// RTF text, UU blocks, and the boundary generator.
#include <algorithm>
#include <chrono>

#include "classlib/application.h"
#include "classlib/sysutils.h"
#include "codecs/base64.h"
#include "codecs/charsets.h"
#include "codecs/quotedprintable.h"
#include "codecs/uucode.h"
#include "common/messagetable.h"
#include "mime/encoder.h"
#include "mime/encoder_support.h"

using namespace kvcl;

namespace {

constexpr const char* kHtmlBodyName = "_htmbody.htm";
constexpr const char* kRtfBodyName = "_rtfbody.rtf";

// The file-name part of an attachment in lower case, as the special names are compared.
std::string LowerName(const TkvAttItem& Item) {
  return LowerCase(FileNamePart(Item.FileName));
}

bool IsAlternativeName(const std::string& LowerName) {
  return LowerName.starts_with("_alt.");
}

std::string_view DataOf(const TkvAttItem& Item) {
  return std::string_view(Item.Data->Memory(), static_cast<size_t>(Item.Data->Size()));
}

// message/* and multipart/* data: RFC 2046 (sections 5.1 and 5.2) allows no encoding but 7bit,
// 8bit and binary there.
bool IsCompositeType(const TkvAttItem& Item) {
  std::string type = LowerCase(AsciiTokenText(Item.ContentType.str()));
  return type.starts_with("message/") || type.starts_with("multipart/");
}

// The encoding the data goes out in: the item's own, except that a 7bit item whose data 7bit
// lines cannot carry exactly (a NUL, an 8-bit byte, a line over 998 bytes, no line break at its
// end) is written as quoted-printable, so that a reader decodes exactly its bytes.
TTransferEncoding WrittenEncoding(const TkvAttItem& Item) {
  if (Item.TransferEncoding != te7Bit || IsCompositeType(Item)) return Item.TransferEncoding;
  return CarriedBySevenBitLines(DataOf(Item)) ? te7Bit : teQuotedPrintable;
}

std::string TransferEncodingLine(const TkvAttItem& Item) {
  TTransferEncoding encoding = WrittenEncoding(Item);
  // A message/* part written verbatim says so when it holds 8-bit bytes.
  const char* name = encoding == te7Bit && HoldsEightBitBytes(DataOf(Item))
                         ? "8bit"
                         : TransferEncodingNames[encoding];
  return std::string("Content-Transfer-Encoding: ") + name;
}

// "; charset=\"utf-8\"" for a text/* part (that names no charset) whose data is UTF-8 and
// not ASCII; nothing otherwise (RFC 2046 section 4.1.2: US-ASCII is the default).
std::string CharsetParameter(const std::string& Type, std::string_view Data) {
  const std::string type = LowerCase(Type);
  if (!type.starts_with("text/") || type.find("charset") != std::string::npos) return "";
  if (IsAsciiText(Data) || !IsValidUtf8(Data)) return "";
  return "; charset=\"utf-8\"";
}

std::string Delimiter(const std::string& Boundary) {
  return "--" + Boundary;
}
std::string ClosingDelimiter(const std::string& Boundary) {
  return "--" + Boundary + "--";
}

uint32_t SystemMillisecondsOfDay() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return static_cast<uint32_t>(millis % (24 * 60 * 60 * 1000));
}

}  // namespace

void TkvCustomEncoder::WriteAttachmentData(TkvAttItem& Item) {
  TMemoryStream& data = *Item.Data;
  switch (WrittenEncoding(Item)) {
    case teBase64: {
      // The whole lines, then the rest, which is an empty line when the lines took every byte.
      std::string_view bytes(data.Memory(), static_cast<size_t>(data.Size()));
      const size_t whole = WriteWholeBase64Lines(bytes);
      std::string encoded;
      Base64Encode(bytes.substr(whole), encoded, kShortTextMax);
      WriteLine(encoded);
      data.SetPosition(data.Size());
      break;
    }
    case teQuotedPrintable: {
      WorkLines lines(*this);
      std::string_view bytes(data.Memory(), static_cast<size_t>(data.Size()));
      EncodeBytesQuotedPrintable(bytes, *Lines, [this](TStringList&) { WriteLines(); });
      break;
    }
    case te7Bit: {
      // The lines as the class library loads text: they end at CR LF, CR or LF, and the text
      // at its first NUL byte.
      data.SetPosition(0);
      std::string_view text(data.Memory(), static_cast<size_t>(data.Size()));
      TStrings::SplitLines(text, [this](std::string_view line) { WriteLine(line); });
      break;
    }
  }
  // The bytes were taken from Memory(): a mapped file that shrank meanwhile gave zeros for the
  // pages it lost, and a message carrying them must not go out.
  data.CheckIntact();
}

size_t TkvCustomEncoder::WriteWholeBase64Lines(std::string_view Bytes) {
  // The lines go out in blocks.
  constexpr size_t kBlockLines = 840;  // 65,520 characters a block
  const size_t whole = Bytes.size() / kBase64LineBytes * kBase64LineBytes;
  if (whole == 0) return 0;
  std::string block(
      (kBase64LineBytes / 3 * 4 + 2) * std::min(kBlockLines, whole / kBase64LineBytes), '\0');
  for (size_t done = 0; done < whole;) {
    size_t take = std::min(whole - done, kBase64LineBytes * kBlockLines);
    size_t length = Base64EncodeLines(Bytes.substr(done, take), kBase64LineBytes, block.data());
    Stream->WriteBuffer(block.data(), static_cast<int64_t>(length));
    done += take;
  }
  return whole;
}

void TkvCustomEncoder::WriteAttachmentType(const std::string& Type, const TkvAttItem& Item,
                                           bool Named) {
  // A media type is an ASCII token (RFC 2045 section 5.1), where no encoded word stands.
  const std::string type = AsciiTokenText(Type);
  std::string start = "Content-Type: " + type + CharsetParameter(type, DataOf(Item));
  const std::string name = HeaderText(FileNamePart(Item.FileName));
  if (!Named) {
    WriteHeaderLine(start);
  } else if (IsAsciiText(name)) {
    WriteHeaderLine(start + "; name=\"" + name + "\"");
  } else {
    // Readers that know no RFC 2231 parameters take encoded words in the name (as most mail
    // programs write it, though RFC 2047 section 5 keeps encoded words out of quoted strings);
    // the disposition's filename* says it in the standard way.
    WriteHeaderLine(start + ";");
    for (const std::string& line : QuotedEncodedParameter("name", name, HeaderCharset(name)))
      WriteLine(line);
  }
}

void TkvCustomEncoder::WriteAttachmentDisposition(const TkvAttItem& Item) {
  const std::string name = HeaderText(FileNamePart(Item.FileName));
  if (IsAsciiText(name)) {
    WriteHeaderLine("Content-Disposition: attachment; filename=\"" + name + "\"");
    return;
  }
  WriteLine("Content-Disposition: attachment;");
  for (const std::string& line : ExtendedParameterLines("filename", name, HeaderCharset(name)))
    WriteLine(line);
}

void TkvCustomEncoder::WriteSingleAttachment() {
  const TkvAttList& attachments = *Message->Attachments();
  TkvAttItem& item = *attachments.Items(0);
  std::string lower = LowerCase(FileNamePart(item.FileName));
  bool html_body = attachments.Count() == 1 && lower == kHtmlBodyName;
  bool rtf_body = attachments.Count() == 1 && lower == kRtfBodyName;
  if (html_body) {
    WriteAttachmentType("text/html", item, false);
  } else if (rtf_body) {
    WriteAttachmentType("text/rtf", item, false);
  } else {
    WriteAttachmentType(item.ContentType.str(), item, true);
  }
  WriteLine(TransferEncodingLine(item));
  if (!html_body && !rtf_body) WriteAttachmentDisposition(item);
  WriteLine("");
  WriteAttachmentData(item);
}

void TkvCustomEncoder::WriteFormattedBody() {
  std::string first = Message->GetContentType() == "text/html" ? "Content-Type: text/html"
                                                               : "Content-Type: text/rtf";
  // The label names the text's own character set (ISO-2022-JP text is no ISO-8859-1).
  if (Message->CharSet != csUSASCII)
    first += std::string("; charset=\"") + CharSetMimeName(Message->CharSet) + "\"";
  WriteLine(first);
  WriteLine("Content-Transfer-Encoding: quoted-printable");
  WriteLine("");
  TStringList& body = *Message->Body();
  {
    WorkLines lines(*this);
    std::vector<std::string> encoded;
    const std::vector<std::string>& source = body.Lines();
    int count = static_cast<int>(source.size());
    for (int first_line = 0; first_line < count;) {
      int last_line = BodyRunEnd(source, first_line);
      Lines->Clear();
      EncodeLinesQuotedPrintable(source, first_line, last_line, *Lines);
      for (std::string& line : Lines->MutableLines()) encoded.push_back(std::move(line));
      first_line = last_line;
    }
    body.MutableLines().swap(encoded);
  }
  for (const std::string& line : body.Lines()) WriteLine(line);
}

void TkvCustomEncoder::WriteMultipart(bool Alternative) {
  const TkvAttList& attachments = *Message->Attachments();
  bool body_empty = Message->Body()->Count() == 0;
  std::string first_name = LowerName(*attachments.Items(0));
  bool html_first = body_empty && first_name == kHtmlBodyName;
  bool rtf_first = body_empty && first_name == kRtfBodyName;

  std::string boundary = MakeBoundary();
  WriteHeaderLine("Content-Type: " + AsciiTokenText(Message->GetContentType().str()) +
                  "; boundary=\"" + boundary + "\"");
  WriteLine("");
  WriteLine(MessageTextOrEmpty(SMultipartPreamble));
  WriteLine("");
  WriteLine(Delimiter(boundary));

  bool alt_open = IsAlternativeName(first_name);
  std::string outer;
  if (alt_open && !Alternative) {
    // A multipart/alternative inside the multipart/mixed; its boundary must differ from the
    // outer one, also when the clock has not moved since the outer one was made.
    outer = boundary;
    boundary = MakeBoundary();
    while (boundary == outer) boundary = DrawBoundaryDigits();
    WriteLine("Content-Type:  multipart/alternative; boundary=\"" + boundary + "\"");
    WriteLine("Content-Transfer-Encoding: 7bit");
    WriteLine("");
    WriteLine(Delimiter(boundary));
  }

  if (!body_empty) {
    WriteTextPartHeaders();
    WriteLine("");
    WriteBodyLines();
    WriteLine("");
    WriteLine(Delimiter(boundary));
  }

  for (int i = 0; i < attachments.Count(); ++i) {
    TkvAttItem& item = *attachments.Items(i);
    if (i > 0) {
      // The empty line after the previous part's data is the line break that belongs to this
      // delimiter (RFC 2046 section 5.1.1); a second one would become part of that data.
      WriteLine(Delimiter(boundary));
      html_first = false;
      rtf_first = false;
    }
    bool plain = !(Alternative || alt_open || html_first || rtf_first);
    WriteAttachmentType(item.ContentType.str(), item, plain);
    WriteLine(TransferEncodingLine(item));
    if (plain) WriteAttachmentDisposition(item);
    WriteLine("");
    WriteAttachmentData(item);
    WriteLine("");
    if (i == attachments.Count() - 1) {
      WriteLine(ClosingDelimiter(boundary));
    } else if (alt_open && !IsAlternativeName(LowerName(*attachments.Items(i + 1)))) {
      alt_open = false;
      WriteLine(ClosingDelimiter(boundary));
      WriteLine("");
      boundary = outer;
    }
  }
}

void TkvCustomEncoder::WriteUUBody() {
  WriteLine("");
  for (const std::string& line : Message->Body()->Lines()) WriteLine(line);
  const TkvAttList& attachments = *Message->Attachments();
  char chunk[45];
  std::string encoded;
  for (int i = 0; i < attachments.Count(); ++i) {
    TkvAttItem& item = *attachments.Items(i);
    WriteLine("");
    WriteHeaderLine("begin 600 " + FileNamePart(item.FileName));
    item.Data->SetPosition(0);
    int64_t count;
    do {
      count = item.Data->Read(chunk, sizeof chunk);
      UUEncodeLine(std::string_view(chunk, static_cast<size_t>(count)), encoded, kShortTextMax);
      WriteLine(encoded);
    } while (count == static_cast<int64_t>(sizeof chunk));
    WriteLine("`");
    WriteLine("end");
  }
}

std::string TkvCustomEncoder::MakeBoundary() {
  if (Sources.Boundary) return Sources.Boundary();
  for (int i = 0; i < 101; ++i) {
    ReseedBoundaryGenerator();
    Application->ProcessMessages();
  }
  uint32_t extra = RandomBelow(30);
  for (uint32_t i = 0; i < extra + 1; ++i) {
    ReseedBoundaryGenerator();
    Application->ProcessMessages();
  }
  return DrawBoundaryDigits();
}

std::string TkvCustomEncoder::DrawBoundaryDigits() {
  std::string digits;
  for (int i = 0; i < 8; ++i) digits += static_cast<char>('0' + RandomBelow(9));
  return digits;
}

void TkvCustomEncoder::ReseedBoundaryGenerator() {
  random_state_ =
      Sources.MillisecondsOfDay ? Sources.MillisecondsOfDay() : SystemMillisecondsOfDay();
}

uint32_t TkvCustomEncoder::RandomBelow(uint32_t Range) {
  // A linear congruential generator (the constants of Numerical Recipes); the high bits of the
  // state, scaled to the range, are the draw.
  random_state_ = random_state_ * 1664525u + 1013904223u;
  return static_cast<uint32_t>((static_cast<uint64_t>(random_state_) * Range) >> 32);
}

// The decoder core: input handling, header blocks, the top-level flow with its recovery, the
// dispatch by MIME type, and the message classes' LoadFromStream and InterpretHeaders.
#include "mime/decoder.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <memory>

#include "classlib/sysutils.h"
#include "codecs/base64.h"
#include "codecs/uucode.h"
#include "common/exceptions.h"
#include "common/messagetable.h"

TkvCustomDecoder::TkvCustomDecoder(TStream& Source)
    : Stream(new TLineStream), MsgHeaders(new TkvHeaders), PartHeaders(new TkvHeaders) {
  try {
    Stream->SetCapacity(Source.Size());
    Stream->LoadFromStream(Source);
    Stream->Reset();
  } catch (...) {
    // No destructor runs for an object whose constructor fails.
    delete Stream;
    delete PartHeaders;
    delete MsgHeaders;
    throw;
  }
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

void TkvCustomDecoder::RaiseError(unsigned Id) {
  throw EMessageParserError(MessageTextOrEmpty(Id));
}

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
  // The line "." that ends SMTP or POP3 data, when a message still carries it, is the last
  // line of the input. A body whose last line is "." while the input ends otherwise (the
  // first part of a multipart message, followed by its closing delimiter) keeps that line.
  if (!InputEndsWithDotLine()) return;
  TStringList& body = *Message->Body();
  if (body.Count() > 0 && body.At(body.Count() - 1) == ".") body.Delete(body.Count() - 1);
}

bool TkvCustomDecoder::InputEndsWithDotLine() const {
  std::string_view text(Stream->Memory(), static_cast<size_t>(Stream->Size()));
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

int64_t TkvCustomDecoder::EstimatedDataSize(TTransferEncoding Encoding, DataEnd End) {
  if (Encoding == teQuotedPrintable) return 0;
  // The encoded text runs at most from the block after the current one (the current block holds
  // no more than BlockSize bytes) to the next line that begins with the delimiter.
  const char* memory = Stream->Memory();
  int64_t start = Stream->Position();
  int64_t size = Stream->Size();
  if (start >= size) return 0;
  int64_t end = size;
  if (End == DataEnd::kDelimiter) {
    std::string needle(1, '\n');
    needle += Boundary;
    const void* found =
        memmem(memory + start, static_cast<size_t>(size - start), needle.data(), needle.size());
    if (found != nullptr) end = static_cast<const char*>(found) - memory;
  }
  int64_t encoded = end - start + Stream->BlockSize;
  return Encoding == te7Bit ? encoded : encoded / 4 * 3;
}

std::string TkvCustomDecoder::ReadAttachmentData(TkvAttItem& Item, bool UUData, DataEnd End) {
  TMemoryStream& data = *Item.Data;
  // A large part gets its room at once: growing step by step would copy the bytes again and
  // again and leave the memory of every earlier step behind.
  int64_t estimate = EstimatedDataSize(Item.TransferEncoding, End);
  if (estimate >= kPresizeFrom) data.SetCapacity(estimate);
  TStringList qp_lines;
  const TTransferEncoding encoding = Item.TransferEncoding;
  bool has_lines = false;
  // Decoded bytes are gathered and written in large pieces, not one write per line.
  std::string pending;
  auto add = [&](const char* bytes, size_t count) {
    pending.append(bytes, count);
    if (pending.size() >= kPendingBytes) {
      data.WriteBuffer(pending.data(), static_cast<int64_t>(pending.size()));
      pending.clear();
    }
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
              Base64Decode(line, decoded_, line.size());
            } else if (line == "`" || line == "end" || IsUUBeginLine(line)) {
              break;
            } else {
              UUDecodeLine(line, decoded_, line.size());
            }
            add(decoded_.data(), decoded_.size());
            break;
          case teQuotedPrintable:
            qp_lines.MutableLines().emplace_back(line);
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
  if (encoding == te7Bit && has_lines && !at_delimiter) pending.append("\r\n");
  data.WriteBuffer(pending.data(), static_cast<int64_t>(pending.size()));
  if (encoding == teQuotedPrintable) {
    DecodeQuotedPrintable(qp_lines, data);
    if (at_delimiter && !qp_lines.Lines().empty()) DropLastLineBreak(qp_lines.Lines().back(), data);
  }
  return ended;
}

void TkvCustomDecoder::DropLastLineBreak(const std::string& LastLine, TMemoryStream& Data) {
  // The codec ends every line without a soft break with CR LF (unless its last byte is 26).
  bool soft_break = !LastLine.empty() && LastLine.back() == '=';
  int64_t size = Data.Size();
  if (!soft_break && size >= 2 && Data.Memory()[size - 2] == '\r' &&
      Data.Memory()[size - 1] == '\n') {
    Data.SetSize(size - 2);
    Data.SetPosition(size - 2);
  }
}

bool TkvCustomDecoder::RawLinesAvailable() const {
  return !Stream->EndOfStream && !Stream->LastBlock &&
         Stream->LineIndex + 1 >= Stream->Lines->Count();
}

TkvCustomDecoder::RawBlock TkvCustomDecoder::NextRawBlock(int64_t Start) const {
  // The block the line stream reads next from Start, cut where it would cut it.
  const char* block = Stream->Memory() + Start;
  const int64_t available = Stream->Size() > Start ? Stream->Size() - Start : 0;
  const int64_t block_size = Stream->BlockSize;
  const int64_t n = available < block_size ? available : block_size;
  RawBlock raw;
  raw.Last = n < block_size;
  int64_t cut = 0;
  if (n > 1) {
    const void* lf = memrchr(block + 1, '\n', static_cast<size_t>(n - 1));
    if (lf != nullptr) cut = static_cast<const char*>(lf) - block + 1;
  }
  int64_t text_length = raw.Last ? n : cut;
  if (!raw.Last && cut == 0) {
    const void* lf = std::memchr(block + n, '\n', static_cast<size_t>(available - n));
    if (lf != nullptr) {
      cut = static_cast<const char*>(lf) - block + 1;
      text_length = cut;
    } else {
      raw.Last = true;
      text_length = available;
    }
  }
  raw.Next = Start + (raw.Last ? text_length : cut);
  raw.Text = std::string_view(block, static_cast<size_t>(text_length));
  // The text of a block ends at its first NUL byte.
  size_t nul = raw.Text.find('\0');
  if (nul != std::string_view::npos) raw.Text = raw.Text.substr(0, nul);
  return raw;
}

namespace {

// The first CR or LF in [Begin, End), or End.
const char* FindLineBreak(const char* Begin, const char* End) {
  const char* p = Begin;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (End - p >= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int found =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
    if (found != 0) return p + __builtin_ctz(static_cast<unsigned>(found));
    p += 16;
  }
#endif
  while (p < End && *p != '\r' && *p != '\n') ++p;
  return p;
}

}  // namespace

bool TkvCustomDecoder::NextRawLine(std::string_view Text, size_t& Position,
                                   std::string_view& Line) {
  if (Position >= Text.size()) return false;
  const char* start = Text.data() + Position;
  const char* end = Text.data() + Text.size();
  // A line ends at CR LF, a lone LF or a lone CR; a break at the very end adds no empty line.
  const char* brk = FindLineBreak(start, end);
  size_t length = static_cast<size_t>(brk - start);
  size_t advance = length;
  if (brk < end) advance += *brk == '\r' && brk + 1 < end && brk[1] == '\n' ? 2 : 1;
  Line = std::string_view(start, length);
  Position += advance;
  return true;
}

void TkvCustomDecoder::ResumeLineStream(const RawBlock& Block, size_t Position) {
  std::vector<std::string>& lines = Stream->Lines->MutableLines();
  lines.clear();
  std::string_view line;
  while (NextRawLine(Block.Text, Position, line)) lines.emplace_back(line);
  Stream->LineIndex = -1;
  Stream->LastBlock = Block.Last;
  Stream->SetPosition(Block.Next);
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

// The encoder core: construction, the line writer, the choice of body writer, the header blocks
// of mail messages and news articles, and the single-part text/plain body.
#include "mime/encoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "classlib/sysutils.h"
#include "codecs/base64.h"
#include "codecs/charsets.h"
#include "codecs/headerwords.h"
#include "codecs/quotedprintable.h"
#include "common/exceptions.h"
#include "mime/encoder_support.h"

using namespace kvcl;

TkvEncoderSources TkvCustomEncoder::Sources;

namespace {

// The header names the encoder writes itself; the first line of each is removed from Headers.
constexpr const char* kStandardHeaders[] = {
    "From",
    "To",
    "CC",
    "BCC",
    "Return-Receipt-To",
    "X-Priority",
    "Subject",
    "Mime-Version",
    "Content-Type",
    "X-Encoding",
    "Content-Transfer-Encoding",
};

// The specials of RFC 5322 section 3.2.3 that cannot stand in a phrase outside quotes ("." is
// accepted there as obsolete syntax, section 4.1).
bool IsPhraseSpecial(unsigned char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case ':':
    case ';':
    case '@':
    case '\\':
    case ',':
    case '"':
      return true;
    default:
      return c < 32 && c != '\t';
  }
}

// True when Name reads back as the same words in a header: words of ordinary characters and
// blanks, and closed quoted strings (RFC 5322 section 3.2.5).
bool IsPhrase(std::string_view Name) {
  size_t i = 0;
  while (i < Name.size()) {
    unsigned char c = static_cast<unsigned char>(Name[i]);
    if (c == '"') {
      ++i;
      while (i < Name.size() && Name[i] != '"') i += Name[i] == '\\' ? 2 : 1;
      if (i >= Name.size()) return false;  // the quoted string is not closed
      ++i;
    } else if (IsPhraseSpecial(c)) {
      return false;
    } else {
      ++i;
    }
  }
  return true;
}

// Name as one quoted string, its backslashes and double quotes escaped (RFC 5322 section 3.2.4).
std::string QuotedString(std::string_view Name) {
  std::string quoted = "\"";
  for (char c : Name) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The length of the field name that starts Line when a colon ends it (RFC 5322 section 3.6.8:
// printable ASCII but the colon), or npos.
size_t FieldNameLength(std::string_view Line) {
  const size_t colon = Line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::string_view::npos;
  for (size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(Line[i]);
    if (c <= 32 || c >= 127) return std::string_view::npos;
  }
  return colon;
}

// The characters of an atom (RFC 5322 section 3.2.3).
bool IsAtomText(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// True when every word of Name (between blanks and tabs) that holds no 8-bit byte is an atom,
// and no word looks like an encoded word.
bool PlainWordsAreAtoms(std::string_view Name) {
  size_t i = 0;
  while (i < Name.size()) {
    while (i < Name.size() && IsBlank(Name[i])) ++i;
    const size_t start = i;
    bool eight_bit = false;
    bool atom = true;
    while (i < Name.size() && !IsBlank(Name[i])) {
      const auto c = static_cast<unsigned char>(Name[i++]);
      eight_bit = eight_bit || c >= 128;
      atom = atom && IsAtomText(c);
    }
    const std::string_view word = Name.substr(start, i - start);
    if (!eight_bit && (!atom || word.starts_with("=?"))) return false;
  }
  return true;
}

// True when a line of Headers belongs to the header Name ("Date" matches "date: ...").
bool HeadersHold(const TStrings& Headers, std::string_view Name) {
  for (int i = 0; i < Headers.Count(); ++i) {
    std::string line = Headers.Get(i);
    if (line.size() > Name.size() && line[Name.size()] == ':' &&
        SameText(std::string_view(line).substr(0, Name.size()), Name))
      return true;
  }
  return false;
}

// The domain of the sender's address for the Message-ID, reduced to the characters of a
// dot-atom; "localhost" when there is none.
std::string MessageIdDomain(const std::string& Address) {
  size_t at = Address.rfind('@');
  std::string domain;
  if (at != std::string::npos) {
    for (char c : Address.substr(at + 1)) {
      bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.';
      if (keep) domain += c;
    }
  }
  return domain.empty() ? "localhost" : domain;
}

// Milliseconds since the epoch in base 36, a dot, and 64 random bits in hexadecimal.
std::string NewUniqueId() {
  static std::mt19937_64 generator{std::random_device{}()};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  uint64_t millis =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  std::string stamp;
  do {
    stamp.insert(stamp.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[millis % 36]);
    millis /= 36;
  } while (millis > 0);
  char random[17];
  std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(generator()));
  return stamp + "." + random;
}

}  // namespace

std::string FileNamePart(const std::string& FileName) {
  size_t separator = FileName.find_last_of("\\:/");
  return separator == std::string::npos ? FileName : FileName.substr(separator + 1);
}

std::string FormatMessageDate(std::time_t Time, int OffsetMinutes) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t shifted = Time + static_cast<std::time_t>(OffsetMinutes) * 60;
  std::tm fields{};
  gmtime_r(&shifted, &fields);
  int offset = OffsetMinutes < 0 ? -OffsetMinutes : OffsetMinutes;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d",
                kDays[fields.tm_wday], fields.tm_mday, kMonths[fields.tm_mon],
                fields.tm_year + 1900, fields.tm_hour, fields.tm_min, fields.tm_sec,
                OffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

std::string FormatLocalMessageDate(std::time_t Time) {
  std::tm local{};
  localtime_r(&Time, &local);
  return FormatMessageDate(Time, static_cast<int>(local.tm_gmtoff / 60));
}

TkvCustomEncoder::TkvCustomEncoder(TkvCustomMessage* AMessage, BodyText Body) : Message(AMessage) {
  if (Message->CharSet == csUTF8 && Body == BodyText::kUnchecked) {
    for (std::string& line : Message->Body()->MutableLines())
      if (!IsAsciiText(line) && !IsValidUtf8(line)) line = RepairUtf8(line);
  }
  // Lines beginning with "." are written as they are: the SMTP data phase doubles the dot
  // (RFC 5321 section 4.5.2), so the text stays transparent.
  for (const std::string& line : Message->Body()->Lines()) {
    if (line.size() >= 256) {
      LongLines = true;
      break;
    }
  }
  text_transfer_ = ChooseTextTransfer();
}

TkvCustomEncoder::TextTransfer TkvCustomEncoder::ChooseTextTransfer() const {
  if (Message->CharSet == csISO8859) return TextTransfer::kQuotedPrintable;
  if (Message->CharSet != csUTF8)
    return LongLines ? TextTransfer::kQuotedPrintable : TextTransfer::kSevenBit;
  // UTF-8 text stays 7bit while it is ASCII in short lines; otherwise it goes out in the
  // shorter of the two encodings (RFC 2045 section 6): quoted-printable for mostly Latin text,
  // base64 for most other scripts.
  const std::vector<std::string>& body = Message->Body()->Lines();
  const bool ascii = std::all_of(body.begin(), body.end(),
                                 [](const std::string& line) { return IsAsciiText(line); });
  if (ascii && !LongLines) return TextTransfer::kSevenBit;
  return QuotedPrintableFitsIn(body, Base64Size(body)) ? TextTransfer::kQuotedPrintable
                                                       : TextTransfer::kBase64;
}

TkvCustomEncoder::~TkvCustomEncoder() = default;

void TkvCustomEncoder::WriteLine(std::string_view Text) {
  size_t nul = Text.find('\0');
  if (nul != std::string_view::npos) Text = Text.substr(0, nul);
  line_.assign(Text);
  line_ += "\r\n";
  // A short write is an error: a message with a hole in it must not be sent as complete.
  Stream->WriteBuffer(line_.data(), static_cast<int64_t>(line_.size()));
}

void TkvCustomEncoder::WriteHeaderLine(std::string_view Text) {
  WriteLine(WithoutLineBreaks(Text));
}

void TkvCustomEncoder::Encode() {
  BodyWriter writer = ChooseBodyWriter();
  Stream->SetPosition(0);
  WriteHeaders();
  switch (writer) {
    case BodyWriter::kUU:
      WriteUUBody();
      break;
    case BodyWriter::kMixed:
      WriteMultipart(false);
      break;
    case BodyWriter::kText:
      WriteTextBody();
      break;
    case BodyWriter::kSingleAttachment:
      WriteSingleAttachment();
      break;
    case BodyWriter::kFormatted:
      WriteFormattedBody();
      break;
    case BodyWriter::kAlternative:
      WriteMultipart(true);
      break;
  }
}

TkvCustomEncoder::BodyWriter TkvCustomEncoder::ChooseBodyWriter() {
  const TkvAttList& attachments = *Message->Attachments();
  for (int i = 0; i < attachments.Count(); ++i) {
    if (attachments.Items(i)->TransferEncoding > teQuotedPrintable)
      throw EMessageError("The attachment \"" + FileNamePart(attachments.Items(i)->FileName) +
                          "\" has an unknown transfer encoding");
  }
  if (Message->Encoding == meUU) return BodyWriter::kUU;
  std::string type = Message->GetContentType();
  bool has_attachments = attachments.Count() > 0;
  BodyWriter writer;
  if (type == "multipart/mixed") {
    writer = BodyWriter::kMixed;
  } else if (type == "text/plain") {
    writer = has_attachments ? BodyWriter::kSingleAttachment : BodyWriter::kText;
  } else if (type == "text/html" || type == "text/rtf") {
    // With an empty Body the type came from the attachment ("_htmbody.htm", or a lone HTML or
    // RTF file): its text is the body, so it is written rather than the empty Body.
    bool from_attachment = has_attachments && Message->Body()->Count() == 0;
    writer = from_attachment ? BodyWriter::kSingleAttachment : BodyWriter::kFormatted;
  } else if (type == "multipart/alternative") {
    writer = BodyWriter::kAlternative;
  } else {
    writer = BodyWriter::kSingleAttachment;
  }
  bool needs_attachment = writer == BodyWriter::kMixed || writer == BodyWriter::kAlternative ||
                          writer == BodyWriter::kSingleAttachment;
  if (needs_attachment && !has_attachments)
    throw EMessageError("The content type \"" + type +
                        "\" needs an attachment, and the message has none");
  return writer;
}

bool TkvCustomEncoder::EncodesHeaderWords() const {
  return Message->CharSet == csISO2022jp && Message->Encoding == meMIME;
}

std::string TkvCustomEncoder::HeaderCharset(std::string_view Text) const {
  // Text that the message's character set does not name (US-ASCII and ISO-2022-JP have no
  // 8-bit bytes) is UTF-8 when it reads as UTF-8, and is taken as ISO-8859-1 otherwise.
  if (Message->CharSet == csISO8859) return CharSetMimeName(csISO8859);
  return CharSetMimeName(IsValidUtf8(Text) ? csUTF8 : csISO8859);
}

std::string TkvCustomEncoder::HeaderText(std::string_view Text) const {
  std::string text = WithoutLineBreaks(Text);
  if (Message->CharSet == csUTF8 && !IsValidUtf8(text)) return RepairUtf8(text);
  return text;
}

bool TkvCustomEncoder::GoesOutAsWords(std::string_view Text) const {
  // ISO-2022-JP text that begins with ESC goes out as the one word of EncodeHeaderWord.
  bool jis_word = EncodesHeaderWords() && !Text.empty() && Text[0] == '\x1b';
  return !jis_word && NeedsEncodedWords(Text);
}

void TkvCustomEncoder::WriteFoldedHeader(const TEncodedHeader& Header) {
  for (const std::string& line : Header.Lines()) WriteLine(line);
}

std::string TkvCustomEncoder::DisplayName(const std::string& Name) const {
  std::string name = WithoutLineBreaks(Name);
  // ISO-2022-JP text goes out as one encoded word (RFC 2047), which needs no quotes; raw
  // ISO-2022-JP (non-MIME) is left as Japanese readers of such mail expect it.
  if (EncodesHeaderWords() && !name.empty() && name[0] == '\x1b') return EncodeHeaderWord(name);
  if (name.find('\x1b') != std::string::npos) return name;
  if (!IsPhrase(name)) return QuotedString(name);
  bool quote_dots = dynamic_cast<const TkvMessage*>(Message) != nullptr;
  if (quote_dots && name.find('"') == std::string::npos && name.find('.') != std::string::npos)
    return QuotedString(name);
  return name;
}

void TkvCustomEncoder::WriteAddressLine(const std::string& Start, const std::string& Name,
                                        const std::string& AddressPart, bool Fold) {
  std::string name = HeaderText(Name);
  if (!GoesOutAsWords(name)) {
    WriteHeaderLine(Start + DisplayName(Name) + " " + AddressPart);
    return;
  }
  // A phrase of encoded words needs no quotes (RFC 2047 section 5). Where every plain word of
  // the name is an atom, only the 8-bit words are encoded and the plain ones stand between
  // them; otherwise the whole name is encoded. (Readers differ on the blank between two
  // adjacent encoded words of a phrase: RFC 2047 section 6.2 drops it, Python's email keeps
  // it; plain words between them leave fewer such blanks.)
  TEncodedHeader header(Start, Fold);
  if (PlainWordsAreAtoms(name)) {
    header.AddText(name, HeaderCharset(name));
  } else {
    header.AddWords(name, HeaderCharset(name));
  }
  header.AddPlain(" ", WithoutLineBreaks(AddressPart));
  WriteFoldedHeader(header);
}

void TkvCustomEncoder::WriteAddressList(const std::string& HeaderName, const TkvAddressList& List) {
  if (List.Count() == 0) return;
  std::string label = HeaderName;
  if (label.empty() || label.back() != ':') label += ':';
  if (label.size() < 10) label.append(10 - label.size(), ' ');
  for (int i = 0; i < List.Count(); ++i) {
    const TkvMailAddress& entry = *List.Items(i);
    // Appended piece by piece: GCC 12 warns (-Wrestrict) about "<" + a temporary at -O3.
    std::string address = "<";
    address += WithoutBreakBytes(entry.Address.str());
    address += i + 1 < List.Count() ? ">," : ">";
    // Each address keeps its one line: readers of this layout (GetHeaderList) take every
    // continuation line of an address header as an address of its own.
    WriteAddressLine(i == 0 ? label : std::string(10, ' '), entry.Name, address, false);
  }
}

void TkvCustomEncoder::RemoveStandardHeaders() {
  for (const char* name : kStandardHeaders) DeleteHeader(*Message->Headers(), name);
}

void TkvCustomEncoder::WriteRequiredHeaders() {
  const TkvHeaders& headers = *Message->Headers();
  if (!HeadersHold(headers, "Date"))
    WriteHeaderLine("Date: " +
                    (Sources.Date ? Sources.Date() : FormatLocalMessageDate(std::time(nullptr))));
  if (!HeadersHold(headers, "Message-ID")) {
    std::string id = Sources.UniqueId ? Sources.UniqueId() : NewUniqueId();
    WriteHeaderLine("Message-ID: <" + id + "@" + MessageIdDomain(Message->Sender()->Address) + ">");
  }
}

void TkvCustomEncoder::WriteCustomHeaders() {
  RemoveStandardHeaders();
  const std::vector<std::string>& lines = Message->Headers()->Lines();
  for (size_t first = 0; first < lines.size();) {
    // One field: its line and the continuation lines after it.
    size_t end = first + 1;
    while (end < lines.size() && !lines[end].empty() && IsBlank(lines[end][0])) ++end;
    std::vector<std::string> texts;
    bool eight_bit = false;
    for (size_t i = first; i < end; ++i) {
      texts.push_back(HeaderText(lines[i]));
      eight_bit = eight_bit || NeedsEncodedWords(texts.back());
    }
    first = end;
    if (!eight_bit) {
      // An empty entry would end the header block early and turn the rest into body text.
      for (const std::string& text : texts)
        if (!text.empty()) WriteLine(text);
      continue;
    }
    // The field unfolded, then written again with its 8-bit words encoded.
    std::string field;
    for (const std::string& text : texts) field += text;
    std::string start;
    std::string_view value = field;
    const size_t name_length = FieldNameLength(field);
    if (name_length != std::string::npos) {
      value.remove_prefix(name_length + 1);
      size_t blanks = 0;
      while (blanks < value.size() && IsBlank(value[blanks])) ++blanks;
      // An encoded word stands apart from the colon (RFC 2047 section 5 (1)).
      start = field.substr(0, name_length + 1) +
              (blanks == 0 ? std::string(" ") : std::string(value.substr(0, blanks)));
      value.remove_prefix(blanks);
    }
    TEncodedHeader header(start);
    header.AddText(value, HeaderCharset(value));
    WriteFoldedHeader(header);
  }
}

void TkvCustomEncoder::WriteSubject(const char* Label) {
  if (Message->Subject.empty()) return;
  const std::string& subject = Message->Subject;
  std::string text = HeaderText(subject);
  if (GoesOutAsWords(text)) {
    TEncodedHeader header(Label);
    header.AddText(text, HeaderCharset(text));
    WriteFoldedHeader(header);
    return;
  }
  // The text without its line breaks: a subject that begins with a line break and then ESC is
  // ISO-2022-JP text all the same, and goes out as one word.
  WriteHeaderLine(Label + (EncodesHeaderWords() ? EncodeHeaderWord(text) : text));
}

void TkvCustomEncoder::WriteMimeVersion() {
  if (Message->Encoding == meMIME) WriteLine("Mime-Version: 1.0");
}

void TkvMessageEncoder::WriteHeaders() {
  const TkvMailAddress& sender = *Message->Sender();
  auto& message = static_cast<TkvMessage&>(*Message);
  std::string address = WithoutBreakBytes(sender.Address.str());
  WriteAddressLine("From:     ", sender.Name, "<" + address + ">");
  WriteRequiredHeaders();
  WriteAddressList("To", *message.Recipients());
  WriteAddressList("CC", *message.CC());
  if (message.ReturnReceipt) WriteHeaderLine("Return-Receipt-To: <" + address + ">");
  if (message.Priority == ptLow) WriteLine("X-Priority: 5");
  if (message.Priority == ptHigh) WriteLine("X-Priority: 1");
  WriteCustomHeaders();
  WriteSubject("Subject: ");
  WriteMimeVersion();
}

void TkvArticleEncoder::WriteHeaders() {
  const TkvMailAddress& sender = *Message->Sender();
  auto& article = static_cast<TkvArticle&>(*Message);
  std::string address = "<";
  address += WithoutBreakBytes(sender.Address.str());
  WriteAddressLine("From:     ", sender.Name, address + ">");
  WriteRequiredHeaders();
  // Newsgroup names are ASCII tokens (RFC 5536 section 3.1.4), where no encoded word stands.
  WriteHeaderLine("Newsgroups: " + AsciiTokenText(article.NewsGroups));
  WriteCustomHeaders();
  WriteSubject("Subject:  ");
  WriteMimeVersion();
}

void TkvCustomEncoder::WriteTextPartHeaders() {
  WriteLine(std::string("Content-Type: text/plain; charset=\"") +
            CharSetMimeName(Message->CharSet) + "\"");
  switch (text_transfer_) {
    case TextTransfer::kSevenBit:
      WriteLine("Content-Transfer-Encoding: 7bit");
      break;
    case TextTransfer::kQuotedPrintable:
      WriteLine("Content-Transfer-Encoding: quoted-printable");
      break;
    case TextTransfer::kBase64:
      WriteLine("Content-Transfer-Encoding: base64");
      break;
  }
}

void TkvCustomEncoder::PrepareBodyLines() {
  PrepareBodyLines(0, Message->Body()->Count());
}

void TkvCustomEncoder::PrepareBodyLines(int First, int Last) {
  if (Lines == nullptr) throw Exception("PrepareBodyLines needs the Lines of a body writer");
  Lines->Clear();
  const std::vector<std::string>& body = Message->Body()->Lines();
  switch (text_transfer_) {
    case TextTransfer::kSevenBit:
      Lines->MutableLines().assign(body.begin() + First, body.begin() + Last);
      break;
    case TextTransfer::kQuotedPrintable:
      EncodeLinesQuotedPrintable(body, First, Last, *Lines);
      break;
    case TextTransfer::kBase64:
      EncodeLinesBase64(body, First, Last, *Lines);
      break;
  }
}

void TkvCustomEncoder::WriteBodyLines() {
  // No copy of the Body is made: its lines go out as they are, or each encoded line as the
  // codec makes it.
  const std::vector<std::string>& body = Message->Body()->Lines();
  switch (text_transfer_) {
    case TextTransfer::kSevenBit:
      for (const std::string& line : body) WriteLine(line);
      break;
    case TextTransfer::kQuotedPrintable: {
      WrittenLines written(*this);
      EncodeLinesQuotedPrintable(body, 0, static_cast<int>(body.size()), written);
      break;
    }
    case TextTransfer::kBase64:
      WriteBodyBase64();
      break;
  }
}

void TkvCustomEncoder::WriteBodyBase64() {
  // The text (each line with its CR LF) is collected a bounded run at a time; the bytes of a
  // run that do not fill a base64 line wait for the next run, so the lines are those of
  // encoding the whole text at once.
  std::string pending;
  for (const std::string& line : Message->Body()->Lines()) {
    pending.append(line).append("\r\n");
    if (pending.size() >= kBodyChunkBytes) pending.erase(0, WriteWholeBase64Lines(pending));
  }
  pending.erase(0, WriteWholeBase64Lines(pending));
  if (pending.empty()) return;
  std::string encoded;
  Base64Encode(pending, encoded, kShortTextMax);
  WriteLine(encoded);
}

void TkvCustomEncoder::WriteLines() {
  for (const std::string& line : Lines->Lines()) WriteLine(line);
}

void TkvCustomEncoder::WriteTextBody() {
  WriteTextPartHeaders();
  WriteLine("");
  WriteBodyLines();
}

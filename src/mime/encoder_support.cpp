// Helpers of the encoder's body writers: work lists, header text without line breaks, and
// quoted-printable encoding of large texts in bounded runs.
#include "mime/encoder_support.h"

#include <cstring>

#include "classlib/application.h"
#include "classlib/sysutils.h"
#include "codecs/base64.h"
#include "codecs/charsets.h"
#include "codecs/codectext.h"
#include "codecs/headerwords.h"
#include "codecs/quotedprintable.h"
#include "mime/encoder.h"

using namespace kvcl;

WorkLines::WorkLines(TkvCustomEncoder& Encoder) : encoder_(Encoder), previous_(Encoder.Lines) {
  encoder_.Lines = new TStringList;
}

WorkLines::~WorkLines() {
  delete encoder_.Lines;
  encoder_.Lines = previous_;
}

namespace {

// The written lines are not kept, so no index names one.
[[noreturn]] void RaiseNotKept(int Index) {
  throw EListError(ListIndexErrorText(Index));
}

}  // namespace

std::string WrittenLines::Get(int Index) const {
  RaiseNotKept(Index);
}

void WrittenLines::Put(int Index, const std::string&) {
  RaiseNotKept(Index);
}

void WrittenLines::Insert(int Index, const std::string& Text) {
  if (Index != count_) RaiseNotKept(Index);
  encoder_.WriteLine(Text);
  ++count_;
}

void WrittenLines::Delete(int Index) {
  RaiseNotKept(Index);
}

bool HoldsNoBreak(std::string_view Line) {
  // Two scans of the whole line (find_first_of would make one call per byte).
  if (Line.empty()) return true;
  return std::memchr(Line.data(), '\r', Line.size()) == nullptr &&
         std::memchr(Line.data(), '\n', Line.size()) == nullptr;
}

bool CarriedBySevenBitLines(std::string_view Data) {
  constexpr size_t kLongestLine = 998;  // RFC 5322 section 2.1.1
  if (Data.empty()) return true;
  const char last = Data.back();
  if (last != '\r' && last != '\n') return false;
  size_t line_length = 0;
  for (char c : Data) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\r' || byte == '\n') {
      line_length = 0;
      continue;
    }
    if (byte == 0 || byte >= 128 || ++line_length > kLongestLine) return false;
  }
  return true;
}

bool HoldsEightBitBytes(std::string_view Data) {
  for (char c : Data)
    if (static_cast<unsigned char>(c) >= 128) return true;
  return false;
}

std::string WithoutLineBreaks(std::string_view Text) {
  std::string result;
  result.reserve(Text.size());
  bool pending_break = false;
  for (char c : Text) {
    if (c == '\r' || c == '\n') {
      pending_break = true;
      continue;
    }
    if (c == '\0') continue;
    if (pending_break && !result.empty()) {
      char before = result.back();
      bool blank_beside = before == ' ' || before == '\t' || c == ' ' || c == '\t';
      if (!blank_beside) result += ' ';
    }
    pending_break = false;
    result += c;
  }
  return result;
}

std::string WithoutBreakBytes(std::string_view Text) {
  std::string result;
  result.reserve(Text.size());
  for (char c : Text)
    if (c != '\r' && c != '\n' && c != '\0') result += c;
  return result;
}

std::string AsciiTokenText(std::string_view Text) {
  std::string result = WithoutLineBreaks(Text);
  std::erase_if(result, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\t') || byte >= 127;
  });
  return result;
}

int BodyRunEnd(const std::vector<std::string>& Lines, int First, size_t RunBytes) {
  // The quoted-printable encoder reads every CR LF as one line break, whatever comes before or
  // after it, so the text can be cut after any line.
  int count = static_cast<int>(Lines.size());
  size_t bytes = 0;
  for (int i = First; i < count; ++i) {
    bytes += Lines[i].size() + 2;
    if (bytes >= RunBytes) return i + 1;
  }
  return count;
}

namespace {

// Line followed by CR LF, encoded as one text by the codec.
void EncodeLineAsText(const std::string& Line, TStrings& Out) {
  TMemoryStream text;
  text.WriteBuffer(Line.data(), static_cast<int64_t>(Line.size()));
  text.WriteBuffer("\r\n", 2);
  text.SetPosition(0);
  TQuotedPrintable codec(&text, &Out);
  codec.Encode();
}

}  // namespace

void EncodeLinesQuotedPrintable(const std::vector<std::string>& Lines, int First, int Last,
                                TStrings& Out) {
  // Each line with the CR LF after it is encoded on its own: the encoder takes CR LF as one
  // break wherever it stands, so no break joins a line to the next. A line that holds no break
  // of its own is one paragraph and goes straight to the codec's paragraph splitter.
  TQuotedPrintable paragraphs(nullptr, &Out);
  for (int i = First; i < Last; ++i) {
    if (HoldsNoBreak(Lines[i])) {
      Application->ProcessMessages();
      paragraphs.SplitParagraph(Lines[i]);
    } else {
      EncodeLineAsText(Lines[i], Out);
    }
  }
}

namespace {

constexpr size_t kQuotedPrintableLineBytes = 65;  // the source bytes of one encoded line
constexpr size_t kFoldWidth = 78;                 // RFC 5322 section 2.1.1

// The characters a parameter value of RFC 2231 carries as they are (its section 7: attribute-char,
// no blank, control, "*", "'", "%" or tspecial of RFC 2045 section 5.1).
bool IsAttributeChar(unsigned char c) {
  if (c <= 32 || c >= 127) return false;
  return std::string_view("*'%()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

// Text cut into its characters (whole UTF-8 sequences in UTF-8, bytes otherwise), each
// percent-encoded where it is no attribute-char.
std::vector<std::string> PercentEncodedCharacters(std::string_view Text, bool Utf8) {
  std::vector<std::string> characters;
  for (size_t at = 0; at < Text.size();) {
    size_t length = Utf8 ? Utf8SequenceLength(Text.substr(at)) : 1;
    if (length == 0) length = 1;
    std::string encoded;
    for (size_t k = at; k < at + length; ++k) {
      const auto c = static_cast<unsigned char>(Text[k]);
      if (IsAttributeChar(c)) {
        encoded += static_cast<char>(c);
      } else {
        encoded += '%';
        AppendHexByte(encoded, c);
      }
    }
    characters.push_back(std::move(encoded));
    at += length;
  }
  return characters;
}

}  // namespace

std::vector<std::string> QuotedEncodedParameter(std::string_view Name, std::string_view Text,
                                                std::string_view Charset) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of + here.
  std::string start = " ";
  start.append(Name).append("=\"");
  // One column is kept free on every line for the closing quote.
  TEncodedHeader header(start, true, kFoldWidth - 1);
  header.AddWords(Text, Charset);
  std::vector<std::string> lines = header.Lines();
  lines.back() += '"';
  return lines;
}

std::vector<std::string> ExtendedParameterLines(std::string_view Name, std::string_view Text,
                                                std::string_view Charset) {
  const std::vector<std::string> characters =
      PercentEncodedCharacters(Text, SameText(Charset, "utf-8"));
  const std::string language_mark = std::string(Charset) + "''";  // no language given
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of + here.
  std::string single = " ";
  single.append(Name).append("*=").append(language_mark);
  for (const std::string& c : characters) single += c;
  if (single.size() <= kFoldWidth) return {single};
  // Continuations (RFC 2231 section 3): each segment is encoded ("*N*="), the charset stands in
  // the first only; no character is split between two segments.
  std::vector<std::string> lines;
  for (size_t next = 0; next < characters.size();) {
    std::string line = " ";
    line.append(Name).append("*").append(std::to_string(lines.size())).append("*=");
    if (lines.empty()) line += language_mark;
    do {
      line += characters[next++];
    } while (next < characters.size() && line.size() + characters[next].size() + 1 <= kFoldWidth);
    if (next < characters.size()) line += ';';
    lines.push_back(std::move(line));
  }
  return lines;
}

size_t Base64Size(const std::vector<std::string>& Lines) {
  size_t bytes = 0;
  for (const std::string& line : Lines) bytes += line.size() + 2;
  const size_t lines = (bytes + kBase64LineBytes - 1) / kBase64LineBytes;
  return (bytes + 2) / 3 * 4 + 2 * lines;
}

bool QuotedPrintableFitsIn(const std::vector<std::string>& Lines, size_t Size) {
  std::string escaped;
  size_t total = 0;
  for (const std::string& line : Lines) {
    escaped.clear();
    TQuotedPrintable::EscapeText(line, true, escaped);
    const size_t soft_breaks = line.empty() ? 0 : (line.size() - 1) / kQuotedPrintableLineBytes;
    total += escaped.size() + 3 * soft_breaks + 2;
    if (total > Size) return false;
  }
  return true;
}

void EncodeLinesBase64(const std::vector<std::string>& Lines, int First, int Last, TStrings& Out) {
  std::string text;
  for (int i = First; i < Last; ++i) text.append(Lines[i]).append("\r\n");
  std::string encoded;
  for (size_t at = 0; at < text.size(); at += kBase64LineBytes) {
    Base64Encode(std::string_view(text).substr(at, kBase64LineBytes), encoded, kShortTextMax);
    Out.Add(encoded);
  }
}

void EncodeRunQuotedPrintable(std::string_view Bytes, TStringList& Work) {
  Work.Clear();
  TMemoryStream run;
  run.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  run.SetPosition(0);
  TQuotedPrintable codec(&run, &Work);
  codec.Encode();
}

size_t QuotedPrintableRunEnd(std::string_view Bytes, size_t First, size_t RunBytes) {
  // Every LF ends a line break (a lone one, or the LF of a CR LF), and the encoder reads the
  // bytes after it the same whether or not they start a run.
  if (Bytes.size() - First <= RunBytes) return Bytes.size();
  size_t lf = Bytes.find('\n', First + (RunBytes > 0 ? RunBytes - 1 : 0));
  return lf == std::string_view::npos ? Bytes.size() : lf + 1;
}

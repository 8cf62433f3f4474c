// Helpers of the encoder's body writers: work lists, header text without line breaks, and
// quoted-printable encoding of large texts in bounded runs.
#include "mime/encoder_support.h"

#include <cstring>

#include "classlib/application.h"
#include "codecs/quotedprintable.h"
#include "mime/encoder.h"

WorkLines::WorkLines(TkvCustomEncoder& Encoder) : encoder_(Encoder), previous_(Encoder.Lines) {
  encoder_.Lines = new TStringList;
}

WorkLines::~WorkLines() {
  delete encoder_.Lines;
  encoder_.Lines = previous_;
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

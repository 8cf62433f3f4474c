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

bool EndsParagraphCleanly(std::string_view Line) {
  return !Line.empty() && HoldsNoBreak(Line);
}

int BodyRunEnd(const std::vector<std::string>& Lines, int First, bool QuotedPrintable,
               size_t RunBytes) {
  // The encoder reads the CR LF after a line as one paragraph break and starts the next
  // paragraph on the following line, whatever came before it, when the line is not empty and
  // holds no break of its own; the text can be cut there.
  int count = static_cast<int>(Lines.size());
  size_t bytes = 0;
  for (int i = First; i < count; ++i) {
    bytes += Lines[i].size() + 2;
    if (bytes >= RunBytes && (!QuotedPrintable || EndsParagraphCleanly(Lines[i]))) return i + 1;
  }
  return count;
}

namespace {

// Lines First to Last - 1, each followed by CR LF, encoded as one text by the codec.
void EncodeLinesAsText(const std::vector<std::string>& Lines, int First, int Last, TStrings& Out) {
  TMemoryStream text;
  for (int i = First; i < Last; ++i) {
    text.WriteBuffer(Lines[i].data(), static_cast<int64_t>(Lines[i].size()));
    text.WriteBuffer("\r\n", 2);
  }
  text.SetPosition(0);
  TQuotedPrintable codec(&text, &Out);
  codec.Encode();
}

}  // namespace

void EncodeLinesQuotedPrintable(const std::vector<std::string>& Lines, int First, int Last,
                                TStrings& Out) {
  // Where the text is in step (a paragraph begins at the start of the line), a line that holds
  // no break of its own is one paragraph: the CR LF after it ends it, and the next one begins
  // on the next line. Such a line goes straight to the codec's paragraph splitter. A line with
  // breaks of its own is encoded as text together with the lines after it, up to the next one
  // after which the text is in step again.
  TQuotedPrintable paragraphs(nullptr, &Out);
  int i = First;
  while (i < Last) {
    if (HoldsNoBreak(Lines[i])) {
      Application->ProcessMessages();
      paragraphs.SplitParagraph(Lines[i]);
      ++i;
      continue;
    }
    int end = i + 1;
    while (end < Last && !EndsParagraphCleanly(Lines[end - 1])) ++end;
    EncodeLinesAsText(Lines, i, end, Out);
    i = end;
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
  // A CR read as data ends its paragraph, and the LF after it is taken with it as one break;
  // the next paragraph starts after the LF. A CR is read as data when the byte before it is
  // neither CR nor LF, and then the encoder does the same at the end of a run.
  for (size_t cr = First + RunBytes; cr + 1 < Bytes.size(); ++cr) {
    cr = Bytes.find("\r\n", cr);
    if (cr == std::string_view::npos) break;
    if (cr > First && Bytes[cr - 1] != '\r' && Bytes[cr - 1] != '\n') return cr + 2;
  }
  return Bytes.size();
}

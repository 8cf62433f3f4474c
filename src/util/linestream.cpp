// The line stream: block-wise line splitting over a memory stream.
#include "util/linestream.h"

#include <cstring>

const std::string TLineStream::EndMarker(4, static_cast<char>(0xFF));

TLineStream::TLineStream() : Lines(new TStringList) {}

TLineStream::~TLineStream() { delete Lines; }

void TLineStream::Reset() {
  LineIndex = -1;
  Lines->Clear();
  EndOfStream = false;
  SetPosition(0);
  LastBlock = false;
}

std::string TLineStream::ReadLine() { return std::string(ReadLineView()); }

std::string_view TLineStream::ReadLineView() {
  ++LineIndex;
  if (LineIndex < Lines->Count()) return Lines->At(LineIndex);
  if (!LastBlock) {
    ReadBlock();
    LineIndex = 0;
    if (Lines->Count() > 0) return Lines->At(0);
  }
  EndOfStream = true;
  return EndMarker;
}

void TLineStream::ReadBlock() {
  int64_t start = Position();
  int64_t size = Size();
  int64_t available = size > start ? size - start : 0;
  int64_t n = available < BlockSize ? available : BlockSize;
  const char* block = Memory() + (n > 0 ? start : 0);
  LastBlock = n < BlockSize;

  // The cut: just after the last LF among the block's bytes, the first one not examined.
  int64_t cut = 0;
  for (int64_t i = n - 1; i >= 1; --i) {
    if (block[i] == '\n') {
      cut = i + 1;
      break;
    }
  }
  int64_t text_length = LastBlock ? n : cut;
  if (!LastBlock && cut == 0) {
    // A line longer than a block: the block grows to that line's LF (or the end of the
    // data), so the line is handed out whole instead of ending the data here.
    const void* lf = std::memchr(block + n, '\n', static_cast<size_t>(available - n));
    if (lf != nullptr) {
      cut = static_cast<const char*>(lf) - block + 1;
      text_length = cut;
    } else {
      LastBlock = true;
      text_length = available;
    }
  }
  SetPosition(start + (LastBlock ? text_length : cut));

  SplitIntoLines(std::string_view(block, static_cast<size_t>(text_length)));
}

void TLineStream::SplitIntoLines(std::string_view text) {
  // The same splitting as a string list's (the text ends at its first NUL; CR LF, LF and CR
  // end a line), writing into the strings of the previous block so that their memory is
  // used again instead of allocated per line.
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string>& lines = Lines->MutableLines();
  size_t count = 0;
  auto add = [&lines, &count](const char* begin, size_t length) {
    if (count < lines.size())
      lines[count].assign(begin, length);
    else
      lines.emplace_back(begin, length);
    ++count;
  };
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // The next LF, and the first CR before it: a CR right before the LF makes a CR LF pair,
    // one further ahead ends its own line.
    auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* limit = lf != nullptr ? lf : end;
    auto* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(limit - p)));
    const char* stop = cr != nullptr ? cr : limit;
    add(p, static_cast<size_t>(stop - p));
    if (stop == end) break;
    p = stop + ((*stop == '\r' && stop + 1 < end && stop[1] == '\n') ? 2 : 1);
  }
  lines.resize(count);
}

// The line stream: block-wise line splitting over a memory stream.
#include "util/linestream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "classlib/linebreaks.h"
#include "classlib/sysutils.h"

const std::string TLineStream::EndMarker(4, static_cast<char>(0xFF));

TLineStream::TLineStream() : Lines(std::make_unique<TStringList>()) {}

TLineStream::~TLineStream() = default;

namespace {

// How much of a source one read takes into the window.
constexpr int64_t kSourcePiece = 64 * 1024;

}  // namespace

void TLineStream::ReadFrom(TStream& Source) {
  source_ = &Source;
  source_size_ = source_->Size();
  Reset();
}

void TLineStream::Reset() {
  LineIndex = -1;
  views_.clear();
  Lines->Clear();
  EndOfStream = false;
  if (source_ != nullptr) {
    source_left_ = source_size_;
    SetSize(0);
  }
  SetPosition(0);
  LastBlock = false;
}

std::string_view TLineStream::HeldEnd(bool& Whole) {
  const bool at_end = source_ == nullptr || source_left_ == 0;
  Whole = source_ == nullptr || (at_end && Size() == source_size_);
  if (!at_end) return std::string_view();
  return std::string_view(Memory(), static_cast<size_t>(Size()));
}

void TLineStream::ReadSourcePiece() {
  const int64_t want = std::min(source_left_, kSourcePiece);
  const int64_t held = Size();
  source_->SetPosition(source_size_ - source_left_);
  SetSize(held + want);
  int64_t got = 0;
  while (got < want) {
    int64_t n = source_->Read(Memory() + held + got, want - got);
    if (n <= 0) break;
    got += n;
  }
  SetSize(held + got);
  source_left_ -= want;
  // A file that shrank while it was read: its lines must not end early as if that were all.
  if (got < want) throw EReadError("Stream read error");
}

int64_t TLineStream::FillWindow(int64_t Start) {
  if (source_left_ == 0) return Start;
  // The block's cut looks for an LF after its first byte; a line longer than the block runs to
  // its own LF. Each byte is looked at once, however long the line.
  int64_t searched = Start + 1;  // from Start + 1 up to here the window holds no LF
  bool has_lf = false;
  auto holds_block = [&] {
    if (!has_lf && Size() > searched) {
      const size_t count = static_cast<size_t>(Size() - searched);
      has_lf = std::memchr(Memory() + searched, '\n', count) != nullptr;
      searched = Size();
    }
    return has_lf && Size() - Start >= BlockSize;
  };
  if (holds_block()) return Start;
  // The bytes before Start are read: the rest moves to the front, and more follows it.
  const int64_t rest = Size() > Start ? Size() - Start : 0;
  if (rest > 0) std::memmove(Memory(), Memory() + Start, static_cast<size_t>(rest));
  SetSize(rest);
  searched -= Start;
  Start = 0;
  SetPosition(Start);
  while (source_left_ > 0 && !holds_block()) ReadSourcePiece();
  return Start;
}

std::string TLineStream::ReadLine() {
  return std::string(ReadLineView());
}

std::string_view TLineStream::ReadLineView() {
  ++LineIndex;
  if (LineIndex < static_cast<int32_t>(views_.size())) return views_[LineIndex];
  if (!LastBlock) {
    ReadBlock();
    LineIndex = 0;
    if (!views_.empty()) return views_[0];
  }
  EndOfStream = true;
  return EndMarker;
}

TLineStream::TBlock TLineStream::BlockAt(int64_t Start) {
  if (source_ != nullptr) Start = FillWindow(Start);
  const int64_t available = Size() > Start ? Size() - Start : 0;
  const int64_t n = available < BlockSize ? available : BlockSize;
  const char* block = Memory() + (n > 0 ? Start : 0);
  TBlock result;
  result.Last = n < BlockSize;

  // The cut: just after the last LF among the block's bytes, the first one not examined.
  int64_t cut = 0;
  if (n > 1) {
    const void* lf = memrchr(block + 1, '\n', static_cast<size_t>(n - 1));
    if (lf != nullptr) cut = static_cast<const char*>(lf) - block + 1;
  }
  int64_t text_length = result.Last ? n : cut;
  if (!result.Last && cut == 0) {
    // A line longer than a block: the block grows to that line's LF (or the end of the
    // data), so the line is handed out whole instead of ending the data here.
    const void* lf = std::memchr(block + n, '\n', static_cast<size_t>(available - n));
    if (lf != nullptr) {
      cut = static_cast<const char*>(lf) - block + 1;
      text_length = cut;
    } else {
      result.Last = true;
      text_length = available;
    }
  }
  result.Next = Start + (result.Last ? text_length : cut);
  result.Text = std::string_view(block, static_cast<size_t>(text_length));
  if (NulEndsBlock) {
    size_t nul = result.Text.find('\0');
    if (nul != std::string_view::npos) result.Text = result.Text.substr(0, nul);
  }
  return result;
}

bool TLineStream::BetweenBlocks() const {
  return !EndOfStream && !LastBlock && LineIndex + 1 >= static_cast<int32_t>(views_.size());
}

void TLineStream::ContinueIn(const TBlock& Block, size_t Offset) {
  TakeLines(Block.Text, Offset);
  LineIndex = -1;
  LastBlock = Block.Last;
  SetPosition(Block.Next);
}

void TLineStream::ReadBlock() {
  TBlock block = BlockAt(Position());
  LastBlock = block.Last;
  SetPosition(block.Next);
  TakeLines(block.Text, 0);
}

void TLineStream::TakeLines(std::string_view Text, size_t Offset) {
  views_.clear();
  std::string_view line;
  while (NextLineIn(Text, Offset, line)) views_.push_back(line);
  if (!KeepsLines) return;
  // The strings of the previous block are reused, so their memory is not allocated again.
  std::vector<std::string>& lines = Lines->MutableLines();
  lines.resize(views_.size());
  for (size_t i = 0; i < views_.size(); ++i) lines[i].assign(views_[i]);
}

bool TLineStream::NextLineIn(std::string_view Text, size_t& Offset, std::string_view& Line) {
  return kvcl::NextLine(Text, Offset, Line);
}

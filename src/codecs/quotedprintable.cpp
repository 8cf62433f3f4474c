// Quoted-printable of RFC 2045 section 6.7: paragraphs of a byte stream into encoded lines of at
// most 65 source bytes, and encoded lines back into bytes.
#include "codecs/quotedprintable.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "classlib/sysutils.h"
#include "codecs/pump.h"

using namespace kvcl;

namespace {

constexpr size_t kSourceBytesPerLine = 65;
constexpr size_t kLongestLine = 3 * kSourceBytesPerLine + 1;  // every byte escaped, and "="
constexpr size_t kEscapeSlack = 1;  // EscapeInto writes four bytes for the last one
constexpr size_t kReadBlockSize = 65536;
// Decoded paragraphs gather until they reach this size and then go to the stream in one write;
// each paragraph is whole in one of them.
constexpr size_t kFlushSize = 8192;
constexpr uint8_t kNoHexValue = 255;

constexpr bool IsLineBreak(uint8_t byte) {
  return byte == 13 || byte == 10;
}

// What each byte is written as: =XX for controls (tab, CR, LF and NUL included), "=" and every
// byte of 128 or more; a blank and the byte 127 stand for themselves. Four bytes per entry, the
// last one the length, so a line is escaped without a branch per byte.
struct Escape {
  char text[3];
  uint8_t length;
};
static_assert(sizeof(Escape) == 4);
constexpr std::array<Escape, 256> MakeEscapeTable() {
  std::array<Escape, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    if (byte < 32 || byte == '=' || byte >= 128) {
      table[byte] = {{'=', kHexDigits[byte >> 4], kHexDigits[byte & 15]}, 3};
    } else {
      table[byte] = {{static_cast<char>(byte), 0, 0}, 1};
    }
  }
  return table;
}
constexpr std::array<Escape, 256> kEscapes = MakeEscapeTable();

constexpr std::array<uint8_t, 256> MakeHexTable() {
  std::array<uint8_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    const int value = HexDigitValue(static_cast<char>(byte));
    table[byte] = value < 0 ? kNoHexValue : static_cast<uint8_t>(value);
  }
  return table;
}
constexpr std::array<uint8_t, 256> kHexValues = MakeHexTable();

// The escaped piece into out, which has room for 3 bytes per byte and one more; returns the
// end. When at_line_end, a final blank is written as =20 (RFC 2045 rule 3: decoders strip
// blanks that end a line).
char* EscapeInto(std::string_view piece, bool at_line_end, char* out) {
  for (char c : piece) {
    const Escape& escape = kEscapes[static_cast<uint8_t>(c)];
    std::memcpy(out, &escape, sizeof escape);
    out += escape.length;
  }
  if (at_line_end && !piece.empty() && piece.back() == ' ') {
    std::memcpy(out - 1, "=20", 3);
    out += 2;
  }
  return out;
}

// The decoder copies a window of bytes at a time and finds the first "=" in it: sixteen with
// SSE2, otherwise eight in a machine word (where the lowest match can be told from the low
// bits: the borrow of the zero-byte test only runs towards higher bytes).
#if defined(__SSE2__)
constexpr bool kWindowSearch = true;
constexpr size_t kWindow = 16;
using WindowMatches = uint32_t;
// Copies the window at in to out; a bit per byte that is "=".
inline WindowMatches CopyWindow(const char* in, char* out) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('='))));
}
// The offset of the first "=", or kWindow when the window has none.
inline size_t FirstMatch(WindowMatches matches) {
  return static_cast<size_t>(std::countr_zero(matches | (WindowMatches{1} << kWindow)));
}
// The matches among the first count bytes of the window.
inline WindowMatches MatchesBefore(WindowMatches matches, size_t count) {
  return count >= kWindow ? matches : matches & ((WindowMatches{1} << count) - 1);
}
// 1 when the byte at offset (at most kWindow + 3) is "=" and in the window, else 0.
inline size_t MatchAt(WindowMatches matches, size_t offset, const char* /*in*/) {
  return (matches >> offset) & 1;
}
#else
constexpr bool kWindowSearch = std::endian::native == std::endian::little;
constexpr size_t kWindow = 8;
using WindowMatches = uint64_t;
// Copies the window at in to out; the top bit of each byte that is "=" (and maybe of higher
// ones after it).
inline WindowMatches CopyWindow(const char* in, char* out) {
  uint64_t word;
  std::memcpy(&word, in, 8);
  std::memcpy(out, &word, 8);
  const uint64_t equals = word ^ 0x3D3D3D3D3D3D3D3DULL;  // zero bytes where "=" stands
  return (equals - 0x0101010101010101ULL) & ~equals & 0x8080808080808080ULL;
}
inline size_t FirstMatch(WindowMatches matches) {
  return matches == 0 ? kWindow : static_cast<size_t>(std::countr_zero(matches)) / 8;
}
inline WindowMatches MatchesBefore(WindowMatches matches, size_t count) {
  return count >= kWindow ? matches : matches & ((WindowMatches{1} << (8 * count)) - 1);
}
// 1 when the byte at offset is "=" (the bits above a match may be false ones: the byte is read).
inline size_t MatchAt(WindowMatches /*matches*/, size_t offset, const char* in) {
  return in[offset] == '=' ? 1 : 0;
}
#endif

// The decoder writes up to a window past the decoded bytes; its output needs this much room
// beyond the line's length.
constexpr size_t kDecodeSlack = kWindow;
// A window step reads this many bytes from where it starts: the window, the two digits of an
// escape whose "=" ends it, and the digits of an escape that may follow that one (or the bytes
// in their places after a window without an "=").
constexpr size_t kWindowReach = kWindow + 6;
// The end of a line is decoded from a copy with room behind it, so that window steps there read
// only bytes of the copy.
constexpr size_t kTailCopy = 2 * kWindow;
constexpr size_t kTailRoom = kTailCopy + kWindowReach;

// One step of the decoder inside a line, with at least kWindowReach bytes left from in: the
// bytes before the window's first "=" are kept, then the byte its escape gives, and the byte of
// an escape right behind it when the window shows its "=" (a letter beyond ASCII is two or more
// escapes in a row); without an "=" the whole window is kept. The step takes the escapes as
// well-formed, so that the next step need not wait for their digits to be looked up, and puts
// the rare malformed one right afterwards.
inline void DecodeStep(const char*& in, char*& write) {
  const WindowMatches matches = CopyWindow(in, write);
  const size_t before = FirstMatch(matches);
  const size_t at_equals = matches != 0 ? 1 : 0;
  const uint8_t high = kHexValues[static_cast<uint8_t>(in[before + 1])];
  const uint8_t low = kHexValues[static_cast<uint8_t>(in[before + 2])];
  write[before] = static_cast<char>((high << 4) | low);  // past the kept bytes without an "="
  const size_t next = before + 3;
  const size_t follows = at_equals & MatchAt(matches, next, in);
  const uint8_t next_high = kHexValues[static_cast<uint8_t>(in[next + 1])];
  const uint8_t next_low = kHexValues[static_cast<uint8_t>(in[next + 2])];
  write[before + 1] = static_cast<char>((next_high << 4) | next_low);  // overwritten if unused
  // Either 255 gives 255; without an "=" the mask gives 0 (a mask, not a test, so that no
  // branch depends on whether the window had an "=").
  const bool malformed = ((high | low) & (0 - at_equals)) == kNoHexValue;
  const bool next_malformed = ((next_high | next_low) & (0 - follows)) == kNoHexValue;
  in += before + 3 * (at_equals + follows);
  write += before + at_equals + follows;
  if (malformed) [[unlikely]] {
    // No hexadecimal number: the "=" stays, the walk goes on after it.
    in -= 2 + 3 * follows;
    write -= follows;
    write[-1] = '=';
  } else if (next_malformed) [[unlikely]] {
    in -= 3;  // the next step keeps that "="
    write -= 1;
  }
}

// One step near the end of the line, with available bytes (at least one) left from in and
// kWindowReach bytes readable: the last byte never starts an escape, and an "=" before it
// reads one digit.
inline void DecodeStepNearEnd(const char*& in, char*& write, size_t available) {
  const WindowMatches matches = MatchesBefore(CopyWindow(in, write), available - 1);
  const bool at_equals = matches != 0;
  const size_t before = at_equals ? FirstMatch(matches) : std::min(available, kWindow);
  in += before;
  write += before;
  const bool two_digits = before + 2 < available;
  const uint8_t high = kHexValues[static_cast<uint8_t>(in[1])];
  const uint8_t low = two_digits ? kHexValues[static_cast<uint8_t>(in[2])] : 0;
  const bool escape = at_equals && (high | low) != kNoHexValue;
  const auto value = static_cast<char>(two_digits ? (high << 4) | low : high);
  *write = escape ? value : '=';  // past the decoded bytes when the window had no "="
  write += at_equals ? 1 : 0;
  in += !at_equals ? 0 : !escape ? 1 : two_digits ? 3 : 2;
}

// The =XX decoding of one line, byte by byte, where no window search is built.
size_t DecodeEscapesByByte(std::string_view line, char* out) {
  const char* in = line.data();
  const char* end = in + line.size();
  char* write = out;
  const char* last_start = line.empty() ? in : end - 1;  // escapes may start before it
  while (in < last_start) {
    if (*in != '=') {
      *write++ = *in++;
      continue;
    }
    const uint8_t high = kHexValues[static_cast<uint8_t>(in[1])];
    const bool two_digits = in + 2 < end;
    const uint8_t low = two_digits ? kHexValues[static_cast<uint8_t>(in[2])] : 0;
    if ((high | low) == kNoHexValue) {
      *write++ = *in++;  // no hexadecimal number: the "=" stays, the walk goes on after it
      continue;
    }
    *write++ = static_cast<char>(two_digits ? (high << 4) | low : high);
    in += two_digits ? 3 : 2;
  }
  while (in < end) *write++ = *in++;
  return static_cast<size_t>(write - out);
}

// The =XX decoding of one line into out (room for line.size() + kDecodeSlack bytes, not
// overlapping line); returns the byte count. The last character never starts an escape; "="
// with one following character reads that one. Malformed escapes stay as they are.
// readable_after bytes after the line may be read (they are not decoded).
inline size_t DecodeEscapes(std::string_view line, char* out, size_t readable_after = 0) {
  if (!kWindowSearch) return DecodeEscapesByByte(line, out);
  const char* in = line.data();
  const char* end = in + line.size();
  char* write = out;
  // Window steps straight from the line while they cannot read past its end.
  while (static_cast<size_t>(end - in) >= kWindowReach) DecodeStep(in, write);
  const size_t left = static_cast<size_t>(end - in);
  if (left == 0) return static_cast<size_t>(write - out);
  // Where the bytes after the line may be read, the steps near its end read the line itself:
  // a copy would make their loads wait for the stores that made it.
  if (readable_after >= kWindowReach) {
    while (in < end) DecodeStepNearEnd(in, write, static_cast<size_t>(end - in));
    return static_cast<size_t>(write - out);
  }
  // The rest from a copy of the line's end (copies of a fixed size, which cost a few moves).
  alignas(16) char tail[kTailRoom];
  const char* from;
  if (line.size() >= kTailCopy) {
    std::memcpy(tail, end - kTailCopy, kTailCopy);
    std::memset(tail + kTailCopy, 0, kTailRoom - kTailCopy);
    from = tail + kTailCopy - left;
  } else {
    std::memset(tail, 0, kTailRoom);
    std::memcpy(tail, in, left);
    from = tail;
  }
  const char* tail_end = from + left;
  while (from < tail_end) {
    DecodeStepNearEnd(from, write, static_cast<size_t>(tail_end - from));
  }
  return static_cast<size_t>(write - out);
}

// Reads a stream block by block for the encoder and lets the message queue run once per byte
// read, as reading it byte by byte would.
class ByteReader {
 public:
  explicit ByteReader(TStream& stream) : stream_(stream), remaining_(stream.Size()) {
    stream_.SetPosition(0);
  }
  bool AtEnd() const { return remaining_ == 0; }

  // The bytes up to the next CR or LF, the end of the block or the end of the stream.
  std::string_view TakeRun() {
    Fill();
    const size_t start = index_;
    while (index_ < length_ && !IsLineBreak(static_cast<uint8_t>(block_[index_]))) {
      ++index_;
      PumpMessageQueue();
    }
    remaining_ -= static_cast<int64_t>(index_ - start);
    return std::string_view(block_.get() + start, index_ - start);
  }
  // True when the block has no unread byte left (the next read refills it).
  bool BlockUsedUp() const { return index_ == length_; }
  // True when the next byte is CR or LF (false at the end of the stream).
  bool AtLineBreak() {
    if (AtEnd()) return false;
    Fill();
    return IsLineBreak(static_cast<uint8_t>(block_[index_]));
  }
  // True when the next byte is LF; only after AtLineBreak was true.
  bool PeekIsLf() const { return block_[index_] == 10; }
  uint8_t Take() {
    Fill();
    --remaining_;
    PumpMessageQueue();
    return static_cast<uint8_t>(block_[index_++]);
  }

 private:
  void Fill() {
    if (index_ < length_ || remaining_ == 0) return;
    const int64_t read = stream_.Read(block_.get(), static_cast<int64_t>(kReadBlockSize));
    if (read <= 0) throw EReadError("Stream read error");
    length_ = static_cast<size_t>(read);
    index_ = 0;
  }

  TStream& stream_;
  int64_t remaining_;
  std::unique_ptr<char[]> block_ = std::make_unique<char[]>(kReadBlockSize);
  size_t length_ = 0;
  size_t index_ = 0;
};

}  // namespace

TQuotedPrintable::TQuotedPrintable(TStream* AStream, TStrings* ALines)
    : Stream(AStream), Lines(ALines), string_list_(dynamic_cast<TStringList*>(ALines)) {}

void TQuotedPrintable::AddLine(std::string&& line) {
  if (string_list_ != nullptr) {
    string_list_->MutableLines().push_back(std::move(line));
  } else {
    Lines->Add(line);
  }
}

void TQuotedPrintable::Encode() {
  // CR LF, a lone CR and a lone LF are each one line break, also at the end of the stream (so
  // LF LF is two breaks, and a blank line between them is an empty paragraph); a stream that
  // does not end with a break ends its last line with a soft break. Paragraphs have no size
  // limit. A paragraph is read as a view of the reader's block and copied only when it runs
  // over the block's end (refilling the block overwrites the view).
  ByteReader reader(*Stream);
  std::string spanning;
  while (!reader.AtEnd()) {
    std::string_view paragraph = reader.TakeRun();
    if (!reader.AtEnd() && reader.BlockUsedUp()) {
      spanning.assign(paragraph);
      while (!reader.AtEnd() && reader.BlockUsedUp()) spanning.append(reader.TakeRun());
      paragraph = spanning;
    }
    if (reader.AtEnd()) {  // the data ends without a line break
      SplitParagraph(paragraph, true);
      break;
    }
    const uint8_t line_break = reader.Take();
    SplitParagraph(paragraph);  // before the look-ahead may refill the block under the view
    // The LF of a CR LF; an LF after an LF, or a CR after anything, is a break of its own.
    if (line_break == 13 && reader.AtLineBreak() && reader.PeekIsLf()) reader.Take();
  }
}

void TQuotedPrintable::SplitParagraph(std::string_view Paragraph, bool OpenEnd) {
  const size_t length = Paragraph.size();
  const bool ends_with_ctrl_z = !OpenEnd && length > 0 && Paragraph.back() == 26;
  char line[kLongestLine + kEscapeSlack];
  size_t start = 0;
  bool last;
  do {
    last = length - start < kSourceBytesPerLine;
    size_t piece_end = length;
    if (!last) {
      // Break before the blank nearest to start + 65 (among start + 1 .. start + 65), so that
      // the blank begins the next line; without one, take 65 bytes.
      piece_end = start + kSourceBytesPerLine;
      for (size_t p = start + kSourceBytesPerLine; p > start; --p) {
        if (p < length && Paragraph[p] == ' ') {
          piece_end = p;
          break;
        }
      }
    }
    // An open end needs no empty last piece: the line before it already ends with "=" (as the
    // line of a paragraph ending with Ctrl-Z does, which is followed by the empty line below).
    if (last && start == length && start > 0 && (OpenEnd || ends_with_ctrl_z)) break;
    char* end = EscapeInto(Paragraph.substr(start, piece_end - start), last, line);
    if (!last || OpenEnd || ends_with_ctrl_z) *end++ = '=';
    AddLine(std::string(line, static_cast<size_t>(end - line)));
    start = piece_end;
  } while (!last);
  // A decoder adds no CR LF after a line whose last byte is 26 (Ctrl-Z): the break goes on an
  // empty line of its own.
  if (ends_with_ctrl_z) AddLine(std::string());
}

void TQuotedPrintable::EscapeText(std::string_view Piece, bool AtLineEnd, std::string& Line) {
  const size_t old_length = Line.size();
  Line.resize(old_length + 3 * Piece.size() + kEscapeSlack);
  char* end = EscapeInto(Piece, AtLineEnd, Line.data() + old_length);
  Line.resize(static_cast<size_t>(end - Line.data()));
}

void TQuotedPrintable::DecodeLine(std::string& Line) {
  // Header texts and encoded lines are short: decoded on the stack, then copied back into
  // Line's own storage (the result is never longer).
  constexpr size_t kOnStack = 512;
  char on_stack[kOnStack];
  std::unique_ptr<char[]> on_heap;
  char* decoded = on_stack;
  if (Line.size() + kDecodeSlack > kOnStack) {
    on_heap = std::make_unique_for_overwrite<char[]>(Line.size() + kDecodeSlack);
    decoded = on_heap.get();
  }
  Line.assign(decoded, DecodeEscapes(Line, decoded));
}

void TQuotedPrintable::Decode() {
  TQuotedPrintableLineDecoder decoder(*Stream);
  const int count = Lines->Count();
  std::string copied_line;
  for (int index = 0; index < count; ++index) {
    if (string_list_ != nullptr) {
      decoder.AddLine(string_list_->Lines()[static_cast<size_t>(index)]);
    } else {
      copied_line = Lines->Get(index);
      decoder.AddLine(copied_line);
    }
  }
  decoder.Finish();
}

TQuotedPrintableLineDecoder::TQuotedPrintableLineDecoder(TStream& Target) : target_(Target) {}

TQuotedPrintableLineDecoder::~TQuotedPrintableLineDecoder() = default;

void TQuotedPrintableLineDecoder::AddLine(std::string_view Line, size_t ReadableAfter) {
  const size_t room = Line.size() + 2 + kDecodeSlack;  // the line, CR LF and the slack
  if (length_ + room > capacity_) {
    // The first line makes room for two flushes' worth, so a decoder left unused costs nothing.
    const size_t grown = std::max({2 * capacity_, length_ + room, 2 * kFlushSize});
    auto larger = std::make_unique_for_overwrite<char[]>(grown);
    if (length_ > 0) std::memcpy(larger.get(), buffer_.get(), length_);
    buffer_ = std::move(larger);
    capacity_ = grown;
  }
  in_paragraph_ = !Line.empty() && Line.back() == '=';  // a soft break: the paragraph goes on
  char* start = buffer_.get() + length_;
  size_t decoded = DecodeEscapes(Line, start, ReadableAfter);
  if (in_paragraph_) {
    --decoded;  // the final "=", never part of an escape
  } else if (decoded == 0 || start[decoded - 1] != 26) {
    start[decoded++] = '\r';
    start[decoded++] = '\n';
  }
  length_ += decoded;
  if (!in_paragraph_) EndParagraph();
}

void TQuotedPrintableLineDecoder::Finish() {
  // The last line ended with a soft break: its paragraph ends with the data.
  if (in_paragraph_) EndParagraph();
  in_paragraph_ = false;
  Flush();
}

void TQuotedPrintableLineDecoder::EndParagraph() {
  if (length_ >= kFlushSize) Flush();
  PumpMessageQueue();
}

void TQuotedPrintableLineDecoder::Flush() {
  if (length_ > 0) target_.WriteBuffer(buffer_.get(), static_cast<int64_t>(length_));
  length_ = 0;
}

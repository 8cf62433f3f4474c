// Quoted-printable of RFC 2045 section 6.7: paragraphs of a byte stream into encoded lines of at
// most 65 source bytes, and encoded lines back into bytes.
#include "codecs/quotedprintable.h"

#include <array>
#include <cstring>

#include "codecs/pump.h"

namespace {

constexpr size_t kSourceBytesPerLine = 65;
constexpr size_t kReadBlockSize = 65536;
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr uint8_t kNoHexValue = 255;

constexpr bool IsLineBreak(uint8_t byte) { return byte == 13 || byte == 10; }

// Bytes written as =XX: controls (tab, CR, LF and NUL included), "=" and every byte of 128 or
// more. A blank and the byte 127 stand for themselves.
constexpr std::array<bool, 256> MakeEscapeTable() {
  std::array<bool, 256> table{};
  for (int byte = 0; byte < 256; ++byte) table[byte] = byte < 32 || byte == '=' || byte >= 128;
  return table;
}
constexpr std::array<bool, 256> kEscaped = MakeEscapeTable();

constexpr std::array<uint8_t, 256> MakeHexTable() {
  std::array<uint8_t, 256> table{};
  for (auto& value : table) value = kNoHexValue;
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    table['A' + i] = static_cast<uint8_t>(10 + i);
    table['a' + i] = static_cast<uint8_t>(10 + i);
  }
  return table;
}
constexpr std::array<uint8_t, 256> kHexValues = MakeHexTable();

char* WriteEscape(uint8_t byte, char* out) {
  out[0] = '=';
  out[1] = kHexDigits[byte >> 4];
  out[2] = kHexDigits[byte & 15];
  return out + 3;
}

// The =XX decoding of one line into out (room for line.size() bytes); returns the byte count.
// The last character never starts an escape; "=" with one following character reads that one.
size_t DecodeEscapes(std::string_view line, char* out) {
  const char* in = line.data();
  const char* end = in + line.size();
  char* write = out;
  // Positions from which an escape may start: all but the last.
  const char* last_start = line.empty() ? in : end - 1;
  while (in < last_start) {
    const char* equals =
        static_cast<const char*>(std::memchr(in, '=', static_cast<size_t>(last_start - in)));
    if (equals == nullptr) break;
    const size_t plain = static_cast<size_t>(equals - in);
    std::memmove(write, in, plain);
    write += plain;
    const uint8_t high = kHexValues[static_cast<uint8_t>(equals[1])];
    const bool two_digits = equals + 2 < end;
    const uint8_t low = two_digits ? kHexValues[static_cast<uint8_t>(equals[2])] : 0;
    if (high == kNoHexValue || low == kNoHexValue) {
      *write++ = '=';  // no hexadecimal number: the "=" stays, the walk goes on after it
      in = equals + 1;
      continue;
    }
    *write++ = static_cast<char>(two_digits ? (high << 4) | low : high);
    in = equals + (two_digits ? 3 : 2);
  }
  const size_t rest = static_cast<size_t>(end - in);
  std::memmove(write, in, rest);
  return static_cast<size_t>(write - out) + rest;
}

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
  // A line break is CR, LF or any pair of them; the last byte of the stream always belongs to
  // its paragraph, CR and LF included. Paragraphs have no size limit.
  Stream->SetPosition(0);
  const int64_t size = Stream->Size();
  int64_t position = 0;
  std::string block(kReadBlockSize, '\0');
  size_t block_length = 0;
  size_t block_index = 0;
  auto next_byte = [&]() -> uint8_t {
    if (block_index == block_length) {
      const int64_t read = Stream->Read(block.data(), static_cast<int64_t>(block.size()));
      block_length = read > 0 ? static_cast<size_t>(read) : 0;
      block_index = 0;
      if (block_length == 0) throw EReadError("Stream read error");
    }
    ++position;
    PumpMessageQueue();
    return static_cast<uint8_t>(block[block_index++]);
  };
  auto step_back = [&]() {
    --block_index;
    --position;
  };

  std::string paragraph;
  while (position < size) {
    paragraph.clear();
    for (;;) {
      const uint8_t byte = next_byte();
      if (position == size) {
        paragraph.push_back(static_cast<char>(byte));
        break;
      }
      if (IsLineBreak(byte)) {
        if (!IsLineBreak(next_byte())) step_back();
        break;
      }
      paragraph.push_back(static_cast<char>(byte));
    }
    SplitParagraph(paragraph);
  }
}

void TQuotedPrintable::SplitParagraph(std::string_view Paragraph) {
  const size_t length = Paragraph.size();
  size_t start = 0;
  bool last;
  do {
    last = length - start < kSourceBytesPerLine;
    size_t piece_end;
    size_t next_start;
    if (last) {
      piece_end = length;
      next_start = length;
    } else {
      // Break before the blank nearest to start + 65 (among start + 1 .. start + 65), so that
      // the blank begins the next line; without one, take 65 bytes.
      size_t blank = 0;
      for (size_t p = start + kSourceBytesPerLine; p > start; --p) {
        if (p < length && Paragraph[p] == ' ') {
          blank = p;
          break;
        }
      }
      piece_end = blank != 0 ? blank : start + kSourceBytesPerLine;
      next_start = piece_end;
    }
    std::string line;
    EscapeText(Paragraph.substr(start, piece_end - start), last, line);
    if (!last) line.push_back('=');
    AddLine(std::move(line));
    start = next_start;
  } while (!last);
}

void TQuotedPrintable::EscapeText(std::string_view Piece, bool AtLineEnd, std::string& Line) {
  const size_t old_length = Line.size();
  Line.resize(old_length + 3 * Piece.size());
  char* out = Line.data() + old_length;
  for (char c : Piece) {
    const auto byte = static_cast<uint8_t>(c);
    if (kEscaped[byte]) {
      out = WriteEscape(byte, out);
    } else {
      *out++ = c;
    }
  }
  // RFC 2045 rule 3: a blank may not end an encoded line, or decoders strip it.
  if (AtLineEnd && !Piece.empty() && Piece.back() == ' ') out = WriteEscape(' ', out - 1);
  Line.resize(static_cast<size_t>(out - Line.data()));
}

void TQuotedPrintable::DecodeLine(std::string& Line) {
  Line.resize(DecodeEscapes(Line, Line.data()));
}

void TQuotedPrintable::Decode() {
  const int count = Lines->Count();
  std::string paragraph;
  std::string copied_line;
  int index = 0;
  while (index < count) {
    paragraph.clear();
    bool soft_break;
    do {
      std::string_view line;
      if (string_list_ != nullptr) {
        line = string_list_->At(index);
      } else {
        copied_line = Lines->Get(index);
        line = copied_line;
      }
      ++index;
      soft_break = !line.empty() && line.back() == '=';
      const size_t start = paragraph.size();
      paragraph.resize(start + line.size() + 2);
      size_t decoded = DecodeEscapes(line, paragraph.data() + start);
      if (soft_break) {
        --decoded;  // the final "=", never part of an escape
      } else if (decoded == 0 || paragraph[start + decoded - 1] != 26) {
        paragraph[start + decoded++] = '\r';
        paragraph[start + decoded++] = '\n';
      }
      paragraph.resize(start + decoded);
    } while (soft_break && index < count);
    if (!paragraph.empty()) {
      Stream->WriteBuffer(paragraph.data(), static_cast<int64_t>(paragraph.size()));
    }
    PumpMessageQueue();
  }
}

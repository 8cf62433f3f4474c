// The dot-stuffing, line-break-normalising view of the mail data.
#include "mail/client/smtpdatastream.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "classlib/cpufeatures.h"

namespace {

constexpr size_t kSourceChunk = 64 * 1024;

#if defined(__x86_64__)
// The length of the longest start of Text (up to Length bytes) that goes out unchanged: every
// LF in it follows a CR, every CR is followed by an LF, and no line in it starts with "." (the
// text before it ends a line when AtLineStart). It never ends between a CR and its LF. Looks
// at 32 bytes at a time: a mail text is mostly such runs, and one look per line costs more
// than the line's copy.
__attribute__((target("avx2"))) size_t UnchangedSpan(const char* Text, size_t Length,
                                                     bool AtLineStart) {
  const __m256i cr_byte = _mm256_set1_epi8('\r');
  const __m256i lf_byte = _mm256_set1_epi8('\n');
  const __m256i dot_byte = _mm256_set1_epi8('.');
  uint32_t cr_before = 0;                      // the byte before the window is a CR
  uint32_t lf_before = AtLineStart ? 1u : 0u;  // ... ends a line
  size_t at = 0;
  // A CR as a window's last byte needs the next byte to show its LF: that byte is read too.
  for (; Length - at > 32; at += 32) {
    const __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Text + at));
    const auto cr = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(window, cr_byte)));
    const auto lf = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(window, lf_byte)));
    const auto dot =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(window, dot_byte)));
    const uint32_t after_cr = (cr << 1) | cr_before;
    const uint32_t after_lf = (lf << 1) | lf_before;
    const uint32_t lf_next = (lf >> 1) | (Text[at + 32] == '\n' ? 0x80000000u : 0u);
    const bool unchanged = (lf & ~after_cr) == 0 && (cr & ~lf_next) == 0 && (dot & after_lf) == 0;
    if (!unchanged) break;
    cr_before = cr >> 31;
    lf_before = lf >> 31;
  }
  // Where the windows end between a CR and its LF, the span ends before the CR.
  return cr_before != 0 ? at - 1 : at;
}
#endif

}  // namespace

TSmtpDataStream::TSmtpDataStream(TStream& Source)
    : source_(Source), source_size_(Source.Size()), source_buffer_(kSourceChunk) {
  source_.SetPosition(0);
}

int64_t TSmtpDataStream::Write(const void*, int64_t) {
  throw EWriteError("Stream write error");
}

int64_t TSmtpDataStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (origin == TSeekOrigin::soCurrent && offset == 0) return consumed_;
  if (origin == TSeekOrigin::soEnd && offset == 0) return source_size_;
  if (origin == TSeekOrigin::soBeginning && offset == 0) {
    source_.SetPosition(0);
    consumed_ = 0;
    source_pos_ = source_len_ = 0;
    source_done_ = false;
    source_failed_ = false;
    at_line_start_ = true;
    pending_cr_ = false;
    held_count_ = 0;
    return 0;
  }
  throw EStreamError("The mail data can only be read from its start");
}

bool TSmtpDataStream::FillSourceBuffer() {
  if (source_done_) return false;
  int64_t n = 0;
  try {
    n = source_.Read(source_buffer_.data(), static_cast<int64_t>(source_buffer_.size()));
  } catch (...) {
    source_failed_ = true;
    throw;
  }
  source_pos_ = 0;
  source_len_ = n > 0 ? static_cast<size_t>(n) : 0;
  if (source_len_ == 0) source_done_ = true;
  return source_len_ > 0;
}

void TSmtpDataStream::Transform(char* out, int64_t room, int64_t& produced) {
  auto emit = [&](char c) {
    if (produced < room)
      out[produced++] = c;
    else
      held_[held_count_++] = c;
  };
  while (produced < room && held_count_ == 0) {
    if (source_pos_ == source_len_ && !FillSourceBuffer()) {
      if (pending_cr_) {  // a CR at the very end of the text
        pending_cr_ = false;
        emit('\r');
        emit('\n');
        at_line_start_ = true;
      }
      return;
    }
    char c = source_buffer_[source_pos_];
    if (pending_cr_) {
      // The line break of the CR; an LF right after it belongs to it, anything else is
      // looked at again on the next pass. One pass writes at most two bytes.
      pending_cr_ = false;
      emit('\r');
      emit('\n');
      at_line_start_ = true;
      if (c == '\n') {
        ++source_pos_;
        ++consumed_;
      }
      continue;
    }
    if (c == '\r' || c == '\n') {
      ++source_pos_;
      ++consumed_;
      if (c == '\r') {
        pending_cr_ = true;
        continue;
      }
      emit('\r');
      emit('\n');
      at_line_start_ = true;
      continue;
    }
    if (at_line_start_ && c == '.') {
      emit('.');
      at_line_start_ = false;
      continue;  // the dot itself is copied with the rest of the line below
    }
    CopyRun(out, room, produced);
  }
}

// A run of ordinary bytes up to the next line break, copied at once. A run that ends in a
// CR LF already in the buffer takes its line break along, so a text that is CR LF throughout
// costs one pass per line.
void TSmtpDataStream::CopyRun(char* out, int64_t room, int64_t& produced) {
  size_t limit = source_len_ - source_pos_;
  if (static_cast<int64_t>(limit) > room - produced) limit = static_cast<size_t>(room - produced);
  const char* run = source_buffer_.data() + source_pos_;
#if defined(__x86_64__)
  // Lines that need no change go out many at a time.
  if (limit > 64 && CpuHasAvx2()) {
    const size_t span = UnchangedSpan(run, limit, at_line_start_);
    if (span > 0) {
      std::memcpy(out + produced, run, span);
      produced += static_cast<int64_t>(span);
      source_pos_ += span;
      consumed_ += static_cast<int64_t>(span);
      at_line_start_ = run[span - 1] == '\n';
      return;
    }
  }
#endif
  const void* lf = std::memchr(run, '\n', limit);
  size_t n = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - run) : limit;
  const void* cr = std::memchr(run, '\r', n);
  bool ends_in_crlf = false;
  if (cr != nullptr) {
    size_t cr_at = static_cast<size_t>(static_cast<const char*>(cr) - run);
    ends_in_crlf = lf != nullptr && cr_at + 1 == n;
    n = ends_in_crlf ? n + 1 : cr_at;
  }
  std::memcpy(out + produced, run, n);
  produced += static_cast<int64_t>(n);
  source_pos_ += n;
  consumed_ += static_cast<int64_t>(n);
  at_line_start_ = ends_in_crlf;
}

int64_t TSmtpDataStream::Read(void* buffer, int64_t count) {
  char* out = static_cast<char*>(buffer);
  int64_t produced = 0;
  // Bytes left over from the last call come first.
  while (held_count_ > 0 && produced < count) {
    out[produced++] = held_[0];
    held_[0] = held_[1];
    --held_count_;
  }
  Transform(out, count, produced);
  return produced;
}

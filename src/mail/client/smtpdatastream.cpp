// The dot-stuffing, line-break-normalising view of the mail data.
#include "mail/client/smtpdatastream.h"

#include <cstring>

namespace {
constexpr size_t kSourceChunk = 64 * 1024;
}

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

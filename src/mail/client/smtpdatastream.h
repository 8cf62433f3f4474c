// The mail data as SMTP carries it (RFC 5321 4.5.2): a stream over the message text that
// doubles a "." at the start of every line and sends every line break as CR LF, so neither a
// line beginning with "." nor a stray CR or LF can end the data early. Position and Size
// count the bytes of the underlying text, so progress reports stay in the file's terms.
#pragma once

#include <cstdint>
#include <vector>

#include "classlib/streams.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

class TSmtpDataStream : public TStream {
 public:
  explicit TSmtpDataStream(TStream& Source);

  // Fills buffer with transformed bytes; fewer than count only at the end of the text.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;  // not writable: raises
  // Only a rewind to the start (and position queries) are supported.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return source_size_; }
  // True once a read of the underlying text has raised: the bytes given so far are not all of
  // it.
  bool SourceFailed() const { return source_failed_; }

 private:
  bool FillSourceBuffer();
  // Transforms source bytes into out until out holds room bytes or the source is done.
  void Transform(char* out, int64_t room, int64_t& produced);
  void CopyRun(char* out, int64_t room, int64_t& produced);

  TStream& source_;
  int64_t source_size_;
  int64_t consumed_ = 0;  // source bytes fully turned into output
  std::vector<char> source_buffer_;
  size_t source_pos_ = 0;
  size_t source_len_ = 0;
  bool source_done_ = false;
  bool source_failed_ = false;
  bool at_line_start_ = true;
  bool pending_cr_ = false;  // a CR was read; its LF (if any) has not been seen yet
  char held_[2] = {};        // output that did not fit into the caller's buffer
  int held_count_ = 0;
};

KV_PUBLIC_END

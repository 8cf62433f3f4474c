// Helpers of the encoder's body writers: the work list a writer holds while it runs, header
// text without line breaks, and quoted-printable encoding of large texts in bounded runs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/stringlist.h"

class TkvCustomEncoder;

// A quoted-printable encoder sees at most about this many bytes at a time.
inline constexpr size_t kBodyChunkBytes = 256 * 1024;

// Gives the encoder a new Lines list for the lifetime of the scope and frees it on the way out,
// also when the writer raises; the list the encoder had before is put back.
class WorkLines {
 public:
  explicit WorkLines(TkvCustomEncoder& Encoder);
  ~WorkLines();
  WorkLines(const WorkLines&) = delete;
  WorkLines& operator=(const WorkLines&) = delete;

 private:
  TkvCustomEncoder& encoder_;
  TStringList* previous_;
};

// Text with its NUL bytes dropped and each run of CR and LF bytes replaced by one blank (or by
// nothing where a blank or tab already stands beside it, or at either end).
std::string WithoutLineBreaks(std::string_view Text);

// Text with its CR, LF and NUL bytes dropped (for addresses, where no blank belongs).
std::string WithoutBreakBytes(std::string_view Text);

// True when 7bit lines carry Data exactly (RFC 2045 section 2.7), once its line breaks are CR
// LF: no NUL byte, no byte of 128 or more, no line of more than 998 bytes, and a line break at
// its end (or no data at all).
bool CarriedBySevenBitLines(std::string_view Data);

// True when Data holds a byte of 128 or more.
bool HoldsEightBitBytes(std::string_view Data);

// True when Line holds no CR and no LF.
bool HoldsNoBreak(std::string_view Line);

// The end of the run of Lines from First that is written (and encoded) at one time: at least
// RunBytes of text (each line counted with its CR LF), or the end of Lines.
int BodyRunEnd(const std::vector<std::string>& Lines, int First, size_t RunBytes = kBodyChunkBytes);

// Appends to Out the quoted-printable lines of Lines First to Last - 1, each followed by CR LF,
// encoded as one text.
void EncodeLinesQuotedPrintable(const std::vector<std::string>& Lines, int First, int Last,
                                TStrings& Out);

// Encodes Bytes as quoted-printable in runs of about RunBytes, cut only after an LF (where a
// line break ends, which the encoder reads the same at the end of a run), and calls
// Emit with the encoded lines of each run (in Work, which is emptied before each run). The
// lines are those of encoding all of Bytes at once.
template <class EmitFn>
void EncodeBytesQuotedPrintable(std::string_view Bytes, TStringList& Work, EmitFn Emit,
                                size_t RunBytes = kBodyChunkBytes);

// One run of EncodeBytesQuotedPrintable: the quoted-printable lines of Bytes into Work.
void EncodeRunQuotedPrintable(std::string_view Bytes, TStringList& Work);
// The end of the run that starts at First: the first place at least RunBytes from First that
// follows an LF, or the end of Bytes.
size_t QuotedPrintableRunEnd(std::string_view Bytes, size_t First, size_t RunBytes);

template <class EmitFn>
void EncodeBytesQuotedPrintable(std::string_view Bytes, TStringList& Work, EmitFn Emit,
                                size_t RunBytes) {
  for (size_t first = 0; first < Bytes.size();) {
    size_t last = QuotedPrintableRunEnd(Bytes, first, RunBytes);
    EncodeRunQuotedPrintable(Bytes.substr(first, last - first), Work);
    Emit(Work);
    first = last;
  }
  Work.Clear();
}

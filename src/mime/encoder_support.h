// Helpers of the encoder's body writers: the work list a writer holds while it runs, header
// text without line breaks, and quoted-printable encoding of large texts in bounded runs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/stringlist.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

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

// A list that keeps no lines: each line added at its end is written at once with the encoder's
// WriteLine, so that a codec's output goes to the stream without being held and freed a run at
// a time. It holds only the count of lines written; reading, changing or inserting before the
// end raises EListError.
class WrittenLines : public TStrings {
 public:
  explicit WrittenLines(TkvCustomEncoder& Encoder) : encoder_(Encoder) {}
  int Count() const override { return count_; }
  std::string Get(int Index) const override;
  void Put(int Index, const std::string& Text) override;
  void Insert(int Index, const std::string& Text) override;
  void Delete(int Index) override;
  void Clear() override { count_ = 0; }

 private:
  TkvCustomEncoder& encoder_;
  int count_ = 0;
};

// Text with its NUL bytes dropped and each run of CR and LF bytes replaced by one blank (or by
// nothing where a blank or tab already stands beside it, or at either end).
std::string WithoutLineBreaks(std::string_view Text);

// Text with its CR, LF and NUL bytes dropped (for addresses, where no blank belongs).
std::string WithoutBreakBytes(std::string_view Text);

// Header text that stays ASCII tokens, as newsgroup names (RFC 5536 section 3.1.4) and media
// types (RFC 2045 section 5.1), where no encoded word may stand: Text without its line breaks
// (as WithoutLineBreaks) and with its other control bytes but tab, and its bytes of 128 or
// more, dropped.
std::string AsciiTokenText(std::string_view Text);

// True when 7bit lines carry Data exactly (RFC 2045 section 2.7), once its line breaks are CR
// LF: no NUL byte, no byte of 128 or more, no line of more than 998 bytes, and a line break at
// its end (or no data at all).
bool CarriedBySevenBitLines(std::string_view Data);

// The lines of a parameter whose value is RFC 2047 encoded words in quotes: " Name=\"", the
// words of Text in Charset, "\"", folded between the words within 78 characters.
std::vector<std::string> QuotedEncodedParameter(std::string_view Name, std::string_view Text,
                                                std::string_view Charset);

// The lines of parameter Name with the value Text in Charset as RFC 2231 (sections 3, 4 and 7)
// writes it: " Name*=charset''%XX..." when that fits within 78 characters, otherwise the
// continuations " Name*0*=charset''...", " Name*1*=..." ..., each within 78 characters and cut
// between whole characters. Every line begins with a blank; all but the last end with ";".
std::vector<std::string> ExtendedParameterLines(std::string_view Name, std::string_view Text,
                                                std::string_view Charset);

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

// The length of the base64 text of Lines, each followed by CR LF, in lines of 76 characters
// with their CR LF.
size_t Base64Size(const std::vector<std::string>& Lines);

// True when the quoted-printable text of Lines, each followed by CR LF, takes at most Size
// characters (its escapes, a soft break every 65 source bytes, a CR LF a line).
bool QuotedPrintableFitsIn(const std::vector<std::string>& Lines, size_t Size);

// Appends to Out the base64 lines of Lines First to Last - 1, each followed by CR LF, encoded
// as one text, in lines of 76 characters.
void EncodeLinesBase64(const std::vector<std::string>& Lines, int First, int Last, TStrings& Out);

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

KV_PUBLIC_END

// Quoted-printable of RFC 2045 section 6.7 between a byte stream and a list of text lines.
// Encoding lets the application's message queue run once per byte, decoding once per paragraph.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "classlib/classes.h"
#include "classlib/streams.h"
#include "classlib/stringlist.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

class TQuotedPrintable : public TObject {
 public:
  // Neither is owned.
  TQuotedPrintable(TStream* AStream, TStrings* ALines);

  // Encodes all of Stream, from position 0, into lines appended to Lines. CR LF, a lone CR and
  // a lone LF each end one paragraph (LF LF is two: an empty line between them is a paragraph
  // of its own), also at the end of the stream; when the stream does not end with a line break,
  // its last line ends with a soft break, so that decoding gives back exactly its bytes. An
  // empty stream gives no lines.
  void Encode();
  // Decodes all of Lines into bytes written to Stream at its position: lines joined by soft
  // breaks form one paragraph, written with CR LF unless it ends with the byte 26.
  void Decode();

  // One paragraph into encoded lines of at most 65 source bytes, appended to Lines; a line is
  // broken before a blank where one stands near its end, and continued with a soft break "=".
  // When OpenEnd (the data ends with this paragraph, without a line break), the last line ends
  // with a soft break as well, and an empty last line is left out. A paragraph that ends with
  // the byte 26 (after which decoders write no CR LF) gets its break from an empty line.
  void SplitParagraph(std::string_view Paragraph, bool OpenEnd = false);
  // Appends Piece to Line with every byte below 32, "=" and every byte of 128 or more written
  // as "=" and two upper-case hex digits. When AtLineEnd, a final blank is written as =20.
  static void EscapeText(std::string_view Piece, bool AtLineEnd, std::string& Line);
  // Replaces every "=" followed by one or two hex digits by the byte they give, in place;
  // the last character of Line never starts an escape. Malformed escapes stay.
  static void DecodeLine(std::string& Line);

  TStream* Stream;
  TStrings* Lines;

 private:
  void AddLine(std::string&& line);

  TStringList* string_list_;  // Lines when it is a TStringList: lines are moved in, not copied
};

// Decodes quoted-printable lines handed over one at a time into bytes written to a stream,
// exactly as TQuotedPrintable::Decode does for a list of the same lines, so that a reader of
// lines needs no list of them. The queue runs once per paragraph.
class TQuotedPrintableLineDecoder {
 public:
  // Target is not owned and must outlive the decoder.
  explicit TQuotedPrintableLineDecoder(TStream& Target);
  ~TQuotedPrintableLineDecoder();
  TQuotedPrintableLineDecoder(const TQuotedPrintableLineDecoder&) = delete;
  TQuotedPrintableLineDecoder& operator=(const TQuotedPrintableLineDecoder&) = delete;

  // Decodes the next encoded line; what it gives may stay gathered until Finish. ReadableAfter
  // bytes of memory after Line may be read (a line inside a larger text): they are not decoded,
  // but the end of the line is then decoded without a copy.
  void AddLine(std::string_view Line, size_t ReadableAfter = 0);
  // Writes all that is gathered to the stream; the decoder can then take new lines.
  void Finish();

 private:
  void EndParagraph();
  void Flush();

  TStream& target_;
  std::unique_ptr<char[]> buffer_;  // decoded bytes not yet written, grown for long paragraphs
  size_t capacity_ = 0;
  size_t length_ = 0;
  bool in_paragraph_ = false;  // the last line ended with a soft break
};

KV_PUBLIC_END

// The MIME decoders: read one Internet message (RFC 822 text with or without MIME structure)
// into a message component, its header fields, body lines, character set and attachments.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/classes.h"
#include "classlib/streams.h"
#include "codecs/quotedprintable.h"
#include "classlib/visibility.h"
#include "mail/model/kvmsg.h"
#include "mail/model/kvmsgcls.h"
#include "util/linestream.h"

KV_PUBLIC_BEGIN

// Asks a decoder to read its input as it decodes, not from a copy.
struct TReadInPieces {};
inline constexpr TReadInPieces ReadInPieces{};

// The common decoder. Decode fills the target message from the input, which the decoder either
// copies whole when it is created or reads a piece at a time as it decodes; a parse error keeps
// the message readable (StoreRawMessage) instead of raising.
class TkvCustomDecoder : public TObject {
 public:
  // Copies all of Source, from its start, into Stream; Source is left at its end.
  explicit TkvCustomDecoder(TStream& Source);
  // Reads Source, from its start, through Stream while decoding; Source must outlive the
  // decoder. A source that delivers fewer bytes than its size said makes Decode raise EReadError.
  TkvCustomDecoder(TStream& Source, TReadInPieces);
  // The same over a source the decoder owns.
  explicit TkvCustomDecoder(std::unique_ptr<TStream> Source);
  ~TkvCustomDecoder() override;
  TkvCustomDecoder(const TkvCustomDecoder&) = delete;
  TkvCustomDecoder& operator=(const TkvCustomDecoder&) = delete;

  // Decodes the whole input into Message.
  void Decode();
  // Hands MsgHeaders to the target's InterpretHeaders; rejects a target of the wrong class.
  virtual void ApplyHeaders() = 0;

  // Reads one header block from the current position of Stream into Headers.
  void ReadHeaders(TkvHeaders& Headers);
  // Raises EMessageParserError with the message-table text numbered Id.
  [[noreturn]] void RaiseError(unsigned Id);
  // Keeps a message readable after a parse error: three lines naming the error, and the whole
  // input as the attachment "original.eml".
  void StoreRawMessage(const std::string& ErrorText);
  // What the message did not hold as it said, one sentence each, in the order found: the
  // parse error that made Decode keep the raw message instead, an attachment or UU block that
  // the input ended in before its closing delimiter or end line (its data may be short).
  // Empty after a complete message.
  const std::vector<std::string>& Warnings() const { return warnings_; }
  // Drops a last body line ".".
  void RemoveTrailingDot();
  // True when the input's last line is "." (the end-of-data line of SMTP or POP3).
  bool InputEndsWithDotLine() const;

  // Chooses the body reader by the message's Content-Type.
  void DecodeMime();
  // Reads the target's header texts (subject, names and addresses) again with encoded words
  // converted into UTF-8, for a target whose character set is csUTF8.
  void ReadHeaderTextsInUtf8();
  // The file name the parameter Param of a part's header value Value gives, its encoded words
  // decoded into the target's character set; in a csUTF8 target UTF-8 of at most 255 bytes.
  std::string ParamFileName(const std::string& Param, const std::string& Value) const;
  // The value of the header Name of Headers, its encoded words decoded into the target's
  // character set.
  std::string PartHeaderValue(const TkvHeaders& Headers, const std::string& Name) const;
  // Single-part and non-MIME bodies (decoder_single.cpp).
  void DecodeTextBody();
  void DecodeAttachment();
  void DecodePlain();
  void ExtractUUBlocks(std::string BeginLine);
  // Multipart bodies (decoder_multipart.cpp).
  void DecodeAlternative();
  void DecodeMultipart();
  void DecodeFirstPart();
  void DecodeParts();

  const std::unique_ptr<TLineStream> Stream;      // the input (a copy or a window), line by line
  const std::unique_ptr<TkvHeaders> MsgHeaders;   // the message's header block
  const std::unique_ptr<TkvHeaders> PartHeaders;  // the header block of the MIME part being read
  TkvCustomMessage* Message = nullptr;            // the target; not owned
  std::string Boundary;                  // "--" and the boundary of the multipart level being read
  std::unique_ptr<TQuotedPrintable> QP;  // the quoted-printable codec while one is at work
  bool InAlternative = false;            // a multipart/alternative nested in the first part is read
  std::string OuterBoundary;             // the enclosing delimiter while InAlternative is set
  bool Alternative = false;              // the message itself is multipart/alternative

 private:
  // Where the data of an attachment ends besides the end of the input.
  enum class DataEnd {
    kEndOfData,  // every line up to the end (quoted-printable, 7bit single part)
    kDotLine,    // a line "." ends base64 data of a single-part message
    kDelimiter,  // a line that begins with Boundary ends the data of a part
  };

  // The next line as a view (valid until the next read); EndOfStream tells the end of data.
  std::string_view NextLine() { return Stream->ReadLineView(); }
  bool AtEnd() const { return Stream->EndOfStream; }
  bool IsClosingDelimiter(std::string_view Line) const;
  // How many bytes the line stream holds after Line, a view into its memory (0 for a line from
  // elsewhere): a decoder may read them to decode the end of Line without a copy.
  size_t HeldAfter(std::string_view Line) const {
    // The bytes of the memory stream beneath the line stream, asked without a virtual call: this
    // is asked of every line.
    const auto held_start = reinterpret_cast<uintptr_t>(Stream->Memory());
    const auto held_end = held_start + static_cast<uintptr_t>(Stream->TMemoryStream::Size());
    const auto line_end = reinterpret_cast<uintptr_t>(Line.data() + Line.size());
    return line_end >= held_start && line_end <= held_end ? held_end - line_end : 0;
  }

  // Reads lines until Take (called with each line) returns true for a line that ends the data,
  // which goes to Ended, or to the end of the input (Ended empty, AtEnd true). Where the line
  // stream has no block in hand, the blocks it would read are split right in its memory (the
  // input or its window), with no string made per line; the line stream then goes on where it
  // would have been.
  template <class LineFn>
  void ReadLinesUntil(LineFn Take, std::string& Ended);

  // Reads an attachment's data into Item->Data as its TransferEncoding says (UU data lines
  // when UUData); returns the line that ended the data ("" at the end of the input). Text data
  // ended by a delimiter line loses the line break before it, which belongs to the delimiter.
  std::string ReadAttachmentData(TkvAttItem& Item, bool UUData, DataEnd End);
  // Decodes the base64 line Line onto the end of Data, straight into the stream's memory; a
  // line that does not decode leaves Data as it was.
  static void AppendBase64Line(std::string_view Line, TMemoryStream& Data);
  // Takes off the line break that the quoted-printable codec put after the last line of a
  // part (one without a soft break), whose break belongs to the delimiter that follows.
  static void DropLastLineBreak(TMemoryStream& Data);
  // Decodes Lines as quoted-printable into Target at its position, through QP.
  void DecodeQuotedPrintable(TStrings& Lines, TStream& Target);
  // Replaces Body by the decoded bytes of Source as its pending block, which the body splits
  // into lines when they are first read; a NUL byte stays in its line.
  void LoadDecodedBody(TMemoryStream& Source);
  // Moves the bytes of Decoded onto the end of Body's pending block and empties Decoded. The
  // body splits its block as a whole, so a text decoded in pieces that this takes in turn has
  // the lines of all of it however the pieces end, while the decoded text in hand stays small.
  void TakeDecodedText(TMemoryStream& Decoded);
  // Reserves room in Body's block for the text that the input decodes to: as many bytes as the
  // input has, or as its characters give as base64 when Base64.
  void ReserveBodyText(bool Base64) const;
  // The size of decoded text from which a reader hands it to the body.
  static constexpr int64_t kDecodedPiece = 64 * 1024;
  // Notes that the input ended inside the data of Item, before the line that closes it
  // (Closer: "closing delimiter" or "end line").
  void WarnUnclosed(const TkvAttItem& Item, const char* Closer);
  // Ends a nested alternative: back to the enclosing delimiter, and the line that begins with
  // it (57109 when none follows).
  std::string LeaveAlternative();
  // The closing delimiter of a multipart that holds no further part: the target takes the
  // part's media type and the rest of the input is dropped.
  void FinishSinglePartMultipart();
  // True when the base64 first part in PartHeaders is the body: a text in ISO-2022-JP, or a
  // text part in a UTF-8 target (what most mail programs send).
  bool IsTextInBase64() const;
  // Every line up to the end of the input, dropped.
  void SkipToEnd();

  // Reads Borrowed, or Owned when Borrowed is null, a piece at a time.
  TkvCustomDecoder(std::unique_ptr<TStream> Owned, TStream* Borrowed);

  const std::unique_ptr<TStream> owned_input_;  // the input when the decoder owns it
  // The input read in pieces, or null when Stream holds a copy of all of it.
  TStream* const input_ = nullptr;
  int64_t input_size_ = 0;  // its size when the reading began
  // The last bytes of the input: at least Count of them, fewer only when the input is shorter.
  std::string InputTail(int64_t Count) const;

  // The first part's header block is still in PartHeaders for DecodeParts (a base64 first
  // part, which becomes the first attachment).
  bool first_part_pending_ = false;
  std::string decoded_;  // scratch for the line decoders, kept to avoid an allocation per line
  std::vector<std::string> warnings_;
};

template <class LineFn>
void TkvCustomDecoder::ReadLinesUntil(LineFn Take, std::string& Ended) {
  Ended.clear();
  for (;;) {
    while (Stream->BetweenBlocks()) {
      TLineStream::TBlock block = Stream->BlockAt(Stream->Position());
      size_t offset = 0;
      std::string_view line;
      if (block.Text.empty()) break;  // no lines: the line stream ends the data here
      while (TLineStream::NextLineIn(block.Text, offset, line)) {
        if (Take(line)) {
          Ended.assign(line);
          Stream->ContinueIn(block, offset);
          return;
        }
      }
      Stream->ContinueIn(block, offset);
    }
    std::string_view line = NextLine();
    if (AtEnd()) return;
    if (Take(line)) {
      Ended.assign(line);
      return;
    }
  }
}

// Reads into a TkvMessage: sender, recipients, subject, priority and return receipt.
class TkvMessageDecoder : public TkvCustomDecoder {
 public:
  using TkvCustomDecoder::TkvCustomDecoder;
  void ApplyHeaders() override;
};

// Reads into a TkvArticle: sender, path, newsgroups, message identifier and subject.
class TkvArticleDecoder : public TkvCustomDecoder {
 public:
  using TkvCustomDecoder::TkvCustomDecoder;
  void ApplyHeaders() override;
};

// The transfer encoding a Content-Transfer-Encoding value names: "base64" and "x-uue..." give
// teBase64 (the latter with UUData set), "quoted-printable" teQuotedPrintable, anything else
// te7Bit. The value is compared in lower case.
TTransferEncoding DecoderTransferEncoding(const std::string& Value, bool& UUData);
// Replaces the header texts of Message (subject, sender, and the names and addresses of its
// lists, which keep their items) by those that Headers gives with encoded words converted into
// UTF-8 (RFC 2047 section 2 names the charset of each word); what cannot be read again stays,
// repaired to UTF-8. The decoder does this for a csUTF8 target; a program that shows texts in
// UTF-8 may do it for a message of any character set.
void ReadHeaderTextsInUtf8(TkvCustomMessage& Message, const TStrings& Headers);
// True when a charset parameter names CharSet by the model's table of names (letter case
// ignored; "utf8" names UTF-8 too).
bool NamesCharSet(const std::string& Charset, TCharSet CharSet);
// True when a charset parameter names UTF-8 ("utf-8" or "utf8", letter case ignored).
bool NamesUtf8(const std::string& Charset);

KV_PUBLIC_END

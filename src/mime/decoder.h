// The MIME decoders: read one Internet message (RFC 822 text with or without MIME structure)
// into a message component, its header fields, body lines, character set and attachments.
#pragma once

#include <string>
#include <string_view>

#include "classlib/classes.h"
#include "classlib/streams.h"
#include "codecs/quotedprintable.h"
#include "mail/model/kvmsg.h"
#include "mail/model/kvmsgcls.h"
#include "util/linestream.h"

// The common decoder. It copies the whole input when it is created, and Decode fills the target
// message from it; a parse error keeps the message readable (StoreRawMessage) instead of raising.
class TkvCustomDecoder : public TObject {
 public:
  // Copies all of Source, from its start, into Stream; Source is left at its end.
  explicit TkvCustomDecoder(TStream& Source);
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
  // Drops a last body line ".".
  void RemoveTrailingDot();

  // Chooses the body reader by the message's Content-Type.
  void DecodeMime();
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

  TLineStream* const Stream;     // a copy of the whole input, read line by line
  TkvHeaders* const MsgHeaders;  // the message's header block
  TkvHeaders* const PartHeaders; // the header block of the MIME part being read
  TkvCustomMessage* Message = nullptr;  // the target; not owned
  std::string Boundary;          // "--" and the boundary of the multipart level being read
  TQuotedPrintable* QP = nullptr;  // the quoted-printable codec while one is at work
  bool InAlternative = false;    // a multipart/alternative nested in the first part is read
  std::string OuterBoundary;     // the enclosing delimiter while InAlternative is set
  bool Alternative = false;      // the message itself is multipart/alternative

 private:
  // Where the data of an attachment ends besides the end of the input.
  enum class DataEnd {
    kEndOfData,        // every line up to the end (quoted-printable, 7bit single part)
    kDotLine,          // a line "." ends base64 data of a single-part message
    kDelimiter,        // a line that begins with Boundary ends the data of a part
  };

  // The next line as a view (valid until the next read); EndOfStream tells the end of data.
  std::string_view NextLine() { return Stream->ReadLineView(); }
  bool AtEnd() const { return Stream->EndOfStream; }
  bool IsClosingDelimiter(std::string_view Line) const;

  // Reads an attachment's data into Item->Data as its TransferEncoding says (UU data lines
  // when UUData); returns the line that ended the data ("" at the end of the input).
  std::string ReadAttachmentData(TkvAttItem& Item, bool UUData, DataEnd End);
  // Decodes Lines as quoted-printable into Target at its position, through QP.
  void DecodeQuotedPrintable(TStrings& Lines, TStream& Target);
  // Replaces Body by the decoded bytes of Source split into lines.
  void LoadDecodedBody(TMemoryStream& Source);
  // Ends a nested alternative: back to the enclosing delimiter, and the line that begins with
  // it (57109 when none follows).
  std::string LeaveAlternative();
  // The closing delimiter of a multipart that holds no further part: the target takes the
  // part's media type and the rest of the input is dropped.
  void FinishSinglePartMultipart();
  // Every line up to the end of the input, dropped.
  void SkipToEnd();

  // The first part's header block is still in PartHeaders for DecodeParts (a base64 first
  // part, which becomes the first attachment).
  bool first_part_pending_ = false;
  std::string decoded_;  // scratch for the line decoders, kept to avoid an allocation per line
};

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

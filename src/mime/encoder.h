// The MIME encoders: write a mail message or a news article as Internet message text (an
// RFC 5322 header block and a MIME or UU body), one CR LF line at a time, into a stream.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "classlib/classes.h"
#include "classlib/streams.h"
#include "classlib/stringlist.h"
#include "codecs/headerwords.h"
#include "classlib/visibility.h"
#include "mail/model/kvmsg.h"
#include "mail/model/kvmsgcls.h"

KV_PUBLIC_BEGIN

// Where the encoder takes the clock and chance from. Every member is empty by default, which
// means the system's clock and random source; tests set them to get texts they can compare.
struct TkvEncoderSources {
  std::function<uint32_t()> MillisecondsOfDay;  // seeds the boundary generator
  std::function<std::string()> Boundary;        // when set, MakeBoundary returns its result
  std::function<std::string()> Date;            // the date-time of the "Date:" line
  std::function<std::string()> UniqueId;        // the part of a Message-ID before its "@"
};

// Writes one message once: construct, assign Stream, Encode, free. The message is changed by
// writing it: the standard header lines are removed from its Headers, and a text/html or
// text/rtf Body is replaced by its quoted-printable form.
class TkvCustomEncoder : public TObject {
 public:
  // What the caller knows of the Body of a UTF-8 message.
  enum class BodyText {
    kUnchecked,    // any bytes: the lines that are not UTF-8 are repaired
    kCheckedUtf8,  // every line has been found UTF-8 already (kvmail's BuildMessage refuses
                   // a body that is not), so the lines are not read a second time for it
  };
  // Stores the message and notes whether its Body has lines of 256 characters or more. In a
  // UTF-8 message, Body lines that are not UTF-8 are made so first (U+FFFD for each byte that
  // is not), since the text part is labelled utf-8.
  explicit TkvCustomEncoder(TkvCustomMessage* AMessage, BodyText Body = BodyText::kUnchecked);
  ~TkvCustomEncoder() override;
  TkvCustomEncoder(const TkvCustomEncoder&) = delete;
  TkvCustomEncoder& operator=(const TkvCustomEncoder&) = delete;

  // Writes the whole text from position 0 of Stream: the header block, then the body writer
  // that the message's content type calls for. A content type whose writer needs an
  // attachment, on a message without one, raises EMessageError before anything is written.
  void Encode();
  // The header block of the kind of message (without the MIME content lines).
  virtual void WriteHeaders() = 0;

  // Writes Text up to its first NUL, followed by CR LF, in one write.
  void WriteLine(std::string_view Text);
  // One address header ("To", "CC"): the first address after the label, each further one on
  // a continuation line of its own. An empty list writes nothing. A name with 8-bit bytes goes
  // out as RFC 2047 encoded words, on the address's line (not folded).
  void WriteAddressList(const std::string& HeaderName, const TkvAddressList& List);
  // Deletes from the message's Headers the first line of each header that the encoder writes
  // itself.
  void RemoveStandardHeaders();
  // Fills Lines with the Body as it is written: quoted-printable when the character set is
  // ISO-8859-1 or a line is too long for 7bit, the lines unchanged otherwise; UTF-8 text that
  // is not ASCII in short lines as quoted-printable or base64, whichever is shorter.
  void PrepareBodyLines();
  // The same for the Body lines First to Last - 1 only; Lines is emptied first.
  void PrepareBodyLines(int First, int Last);
  // The single-part text/plain body with its two content header lines.
  void WriteTextBody();

  // multipart/mixed (Alternative false) or multipart/alternative (true), with a
  // multipart/alternative nested in a multipart/mixed when the first attachment is an "_alt."
  // one and a later one is not.
  void WriteMultipart(bool Alternative);
  // The body is the first attachment.
  void WriteSingleAttachment();
  // The Body as text/html or text/rtf, quoted-printable; the Body is replaced by its encoding.
  void WriteFormattedBody();
  // The non-MIME body: the Body lines, then a UU block for each attachment.
  void WriteUUBody();
  // The Data of Item in its TransferEncoding; 7bit data that 7bit lines cannot carry exactly (a
  // NUL byte, an 8-bit byte, a line over 998 bytes, no line break at its end) is written as
  // quoted-printable, and so labelled by the part writers, unless the item is a message/* or
  // multipart/* one (whose 8-bit data is labelled 8bit). Data that was a mapped file which
  // shrank while it was read raises EReadError (TMemoryStream::CheckIntact) once it is written.
  void WriteAttachmentData(TkvAttItem& Item);
  // A new boundary: eight digits from "0" to "8".
  virtual std::string MakeBoundary();

  // How the text part's Body goes out.
  enum class TextTransfer { kSevenBit, kQuotedPrintable, kBase64 };
  TextTransfer TextPartTransfer() const { return text_transfer_; }

  TkvCustomMessage* Message;     // not owned
  TStream* Stream = nullptr;     // not owned; set by the caller before Encode
  TStringList* Lines = nullptr;  // work list of the body writer that is running
  bool LongLines = false;        // a Body line has 256 characters or more

  // The clock and chance of every encoder (tests replace them).
  static TkvEncoderSources Sources;

 protected:
  // True when display names and the subject go out as RFC 2047 encoded words.
  bool EncodesHeaderWords() const;
  // Writes a header line with its CR, LF and NUL bytes taken out, so that no text from a
  // field can end the line early or start a header line of its own (RFC 5322 section 2.2).
  void WriteHeaderLine(std::string_view Text);
  // "Date:" and "Message-ID:" unless the message's Headers hold them (RFC 5322 section 3.6).
  void WriteRequiredHeaders();
  // RemoveStandardHeaders, then every line of the message's Headers; a field (a line with its
  // continuation lines) that holds 8-bit bytes is written with those words encoded (RFC 2047).
  void WriteCustomHeaders();
  // The subject line with the given label, when there is a subject; 8-bit words as encoded
  // words, folded.
  void WriteSubject(const char* Label);
  // "Mime-Version: 1.0" for a MIME message.
  void WriteMimeVersion();
  // A person's name as it stands in a From, To or CC header, when it holds no 8-bit bytes (or
  // is ISO-2022-JP text that goes out as the one word of EncodeHeaderWord).
  std::string DisplayName(const std::string& Name) const;
  // Start, the display name and " " AddressPart ("<addr>" or "<addr>,") as one header line; a
  // name with 8-bit bytes as encoded words, folded over several lines where it needs them when
  // Fold (the From line; an address of To or CC keeps its one line).
  void WriteAddressLine(const std::string& Start, const std::string& Name,
                        const std::string& AddressPart, bool Fold = true);
  // True when header text goes out as RFC 2047 encoded words of TEncodedHeader: it holds 8-bit
  // bytes (and is not ISO-2022-JP text, which EncodeHeaderWord writes as one word).
  bool GoesOutAsWords(std::string_view Text) const;
  // The charset label of 8-bit header text: iso-8859-1 in an ISO-8859-1 message; otherwise
  // utf-8 when the text is valid UTF-8, iso-8859-1 when it is not.
  std::string HeaderCharset(std::string_view Text) const;
  // Header text as it is written: without line breaks and, in a UTF-8 message, made UTF-8
  // (U+FFFD for each byte that is not), so that its encoded words say utf-8 truly.
  std::string HeaderText(std::string_view Text) const;
  // Every line of Header.
  void WriteFoldedHeader(const TEncodedHeader& Header);

 private:
  enum class BodyWriter { kUU, kMixed, kText, kSingleAttachment, kFormatted, kAlternative };

  // The writer for the message's content type; raises when it needs a missing attachment.
  BodyWriter ChooseBodyWriter();
  // The two content header lines of a text/plain part.
  void WriteTextPartHeaders();
  // The transfer encoding of the text part, from the character set and the Body.
  TextTransfer ChooseTextTransfer() const;
  // The Body as base64 lines of 76 characters, a bounded run of lines at a time.
  void WriteBodyBase64();
  // The whole 76-character lines of the base64 of Bytes (57 bytes a line, RFC 2045 section
  // 6.8); returns the count of bytes they carry.
  size_t WriteWholeBase64Lines(std::string_view Bytes);
  // "Content-Type: " Type of an attachment part, with charset="utf-8" for text/* data in UTF-8
  // and, when Named, the item's file name.
  void WriteAttachmentType(const std::string& Type, const TkvAttItem& Item, bool Named);
  // "Content-Disposition: attachment" with the item's file name.
  void WriteAttachmentDisposition(const TkvAttItem& Item);
  // The Body lines in the form PrepareBodyLines gives, each written as it is made.
  void WriteBodyLines();
  // Every line of Lines.
  void WriteLines();
  // Draws the eight digits from the boundary generator as it stands.
  std::string DrawBoundaryDigits();
  void ReseedBoundaryGenerator();
  uint32_t RandomBelow(uint32_t Range);

  std::string line_;  // the line being written, with its CR LF
  TextTransfer text_transfer_ = TextTransfer::kSevenBit;
  uint32_t random_state_ = 0;  // the boundary generator
};

// Writes a TkvMessage: From, To, CC, Return-Receipt-To, X-Priority, the custom header lines,
// Subject.
class TkvMessageEncoder : public TkvCustomEncoder {
 public:
  using TkvCustomEncoder::TkvCustomEncoder;
  void WriteHeaders() override;
};

// Writes a TkvArticle: From, Newsgroups, the custom header lines, Subject.
class TkvArticleEncoder : public TkvCustomEncoder {
 public:
  using TkvCustomEncoder::TkvCustomEncoder;
  void WriteHeaders() override;
};

// The file-name part of a path: the text after its last "\", ":" or "/".
std::string FileNamePart(const std::string& FileName);
// An RFC 5322 date-time ("Tue, 01 Jul 2003 10:52:37 +0200") of Time at the given offset from
// UTC in minutes.
std::string FormatMessageDate(std::time_t Time, int OffsetMinutes);
// The same for Time in the local time zone.
std::string FormatLocalMessageDate(std::time_t Time);

KV_PUBLIC_END

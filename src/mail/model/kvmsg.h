// The message components: one Internet message in memory, as a mail message (TkvMessage) or a
// news article (TkvArticle), with its addresses, header lines, body and attachments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "classlib/classes.h"
#include "classlib/shortstring.h"
#include "classlib/streams.h"
#include "classlib/stringlist.h"
#include "classlib/visibility.h"
#include "mail/model/kvmsgcls.h"

KV_PUBLIC_BEGIN

enum TMsgEncoding : uint8_t { meMIME, meUU };
// csUTF8 comes after the three older sets, so stored forms keep their values.
enum TCharSet : uint8_t { csUSASCII, csISO8859, csISO2022jp, csUTF8 };
enum TPriority : uint8_t { ptLow, ptNormal, ptHigh };

// The MIME name of a character set: "us-ascii", "iso-8859-1", "iso-2022-jp" or "utf-8".
const char* CharSetMimeName(TCharSet CharSet);
// The character set whose MIME name is Name (case-insensitive; "utf8" is taken for "utf-8");
// false for any other name.
bool CharSetFromMimeName(std::string_view Name, TCharSet& CharSet);

// The common base of mail messages and news articles. It owns its Sender, Headers, Body,
// Attachments and TempFiles; writing one of those properties copies into the owned object.
class TkvCustomMessage : public TComponent {
 public:
  explicit TkvCustomMessage(TComponent* AOwner);
  ~TkvCustomMessage() override;

  // Copies everything but the recipients from another message; other classes raise
  // EConvertError.
  void Assign(const TPersistent* Source) override;
  // Reads each attachment's Data from the file its FileName names (not at design time).
  void Loaded() override;

  // Raises EMessageError when the message cannot be sent.
  virtual void Validate();
  // Writes the message as MIME text into Stream through the matching encoder.
  virtual void SaveToStream(TStream& Stream) = 0;
  // Reads MIME text from Stream into the message through the matching decoder.
  virtual void LoadFromStream(TStream& Stream) = 0;
  // Empties the message.
  virtual void Clear();
  // Fills fields from a block of raw header lines (continuation lines included) and keeps a copy
  // of the lines in Headers: ReadHeaderFields, then the copy.
  virtual void InterpretHeaders(const TStrings& Lines);
  // Fills the fields InterpretHeaders fills, and only them: Headers stays as it is.
  virtual void ReadHeaderFields(const TStrings& Lines) = 0;

  // The content type the message has now, computed from its encoding, body and attachments;
  // the result is also kept as the stored value.
  ShortString GetContentType();
  ShortString ContentType() { return GetContentType(); }
  // Stores Value lower-cased.
  void SetContentType(const std::string& Value);

  TkvMailAddress* Sender() const { return &sender_; }
  TkvHeaders* Headers() const { return &headers_; }
  void SetHeaders(const TStrings* Value);
  TStringList* Body() const { return &body_; }
  void SetBody(const TStrings* Value);
  TkvAttList* Attachments() const { return &attachments_; }
  void SetAttachments(const TkvAttList* Value);
  // Names of temporary files deleted with the message.
  TStringList* TempFiles() const { return &temp_files_; }

  ShortString Subject;  // unencoded
  TMsgEncoding Encoding = meMIME;
  TCharSet CharSet = csUSASCII;

 protected:
  ShortString FContentType;  // the last content type computed or set

 private:
  ShortString ComputeContentType() const;

  // The parts live inside the message, so that making one costs no allocation per part. Each
  // property hands out the same part for the message's whole life, to be changed also from a
  // const message (hence mutable).
  mutable TkvMailAddress sender_;
  mutable TkvHeaders headers_;
  mutable TStringList body_;
  mutable TkvAttList attachments_;
  mutable TStringList temp_files_;
};

// A mail message: adds To, Cc and Bcc lists, a priority and the return-receipt request.
class TkvMessage : public TkvCustomMessage {
 public:
  explicit TkvMessage(TComponent* AOwner);
  ~TkvMessage() override;

  void Assign(const TPersistent* Source) override;
  void Validate() override;
  void SaveToStream(TStream& Stream) override;
  void LoadFromStream(TStream& Stream) override;
  void Clear() override;
  void ReadHeaderFields(const TStrings& Lines) override;

  TkvAddressList* Recipients() const { return &recipients_; }
  void SetRecipients(const TkvAddressList* Value);
  TkvAddressList* CC() const { return &cc_; }
  void SetCC(const TkvAddressList* Value);
  TkvAddressList* BCC() const { return &bcc_; }
  void SetBCC(const TkvAddressList* Value);

  bool ReturnReceipt = false;
  TPriority Priority = ptNormal;

 private:
  // Held as the parts of TkvCustomMessage are.
  mutable TkvAddressList cc_;
  mutable TkvAddressList bcc_;
  mutable TkvAddressList recipients_;
};

// A news article: adds the newsgroups, and the message identifier and path read from its
// headers.
class TkvArticle : public TkvCustomMessage {
 public:
  explicit TkvArticle(TComponent* AOwner);

  void Assign(const TPersistent* Source) override;
  void Validate() override;
  void SaveToStream(TStream& Stream) override;
  void LoadFromStream(TStream& Stream) override;
  void Clear() override;
  void ReadHeaderFields(const TStrings& Lines) override;

  const std::string& MessageID() const { return FMessageID; }  // from the "Message-ID" header
  const std::string& Path() const { return FPath; }            // from the "Path" header

  std::string NewsGroups;

 protected:
  std::string FMessageID;
  std::string FPath;
};

// How messages and articles write and read themselves as MIME text. The encoder and decoder
// sit above the model, so src/mime/messagestreaming.cpp registers them while the program
// starts; without them SaveToStream and LoadFromStream raise EMessageError naming the coder
// that is not linked.
struct TkvMessageStreaming {
  void (*SaveMessage)(TkvMessage& Message, TStream& Stream) = nullptr;
  void (*LoadMessage)(TkvMessage& Message, TStream& Stream) = nullptr;
  void (*SaveArticle)(TkvArticle& Article, TStream& Stream) = nullptr;
  void (*LoadArticle)(TkvArticle& Article, TStream& Stream) = nullptr;
};
void RegisterMessageStreaming(const TkvMessageStreaming& Streaming);

KV_PUBLIC_END

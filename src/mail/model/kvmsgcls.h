// The value types of the message model: mail addresses and address lists, attachments and
// attachment lists, raw header lines, and the text helpers that read addresses and header lines.
#pragma once

#include <cstdint>
#include <string>

#include "classlib/classes.h"
#include "classlib/shortstring.h"
#include "classlib/streams.h"
#include "classlib/stringlist.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

class TReader;
class TWriter;

// One mail address: a display name and the address proper (mailbox and host).
class TkvMailAddress : public TPersistent {
 public:
  TkvMailAddress() = default;
  TkvMailAddress(const TkvMailAddress&) = delete;
  TkvMailAddress& operator=(const TkvMailAddress&) = delete;

  // Copies Name and Address from another TkvMailAddress; other classes raise EConvertError.
  void Assign(const TPersistent* Source) override;
  void Clear();
  // Lets the user change this address in the address editor dialog (see RegisterAddressEditor).
  virtual void Edit();

  ShortString Name;     // display name, may be empty
  ShortString Address;  // mailbox@host, may be empty
};

// What TkvMailAddress::Edit opens. The address editor dialog sits above the model, so
// src/ui/kvaddred.cpp registers it while the program starts; without it Edit raises
// EMessageError saying that the dialog is not linked.
using TkvAddressEditor = void (*)(TkvMailAddress& Address);
void RegisterAddressEditor(TkvAddressEditor Editor);

// An ordered list of addresses that owns them. Stored in form descriptions as "Items": the
// list-start tag, Name and Address of each address as strings, the list-end tag.
class TkvAddressList : public TPersistent {
 public:
  TkvAddressList() = default;
  ~TkvAddressList() override;
  TkvAddressList(const TkvAddressList&) = delete;
  TkvAddressList& operator=(const TkvAddressList&) = delete;

  int Count() const { return FItems.Count(); }
  // The list's own object at Index; a bad index raises EListError.
  TkvMailAddress* Items(int Index) const { return FItems.Get(Index); }
  // A new address with both texts cut to 255 characters; returns its index.
  int Add(const std::string& Address, const std::string& Name);
  // Appends Item itself; the list owns it from now on.
  int AddItem(TkvMailAddress* Item);
  // Destroys every address, last first.
  void Clear();

  // A deep copy of another address list; other classes raise EConvertError.
  void Assign(const TPersistent* Source) override;
  void DefineProperties(TFiler& Filer) override;

 private:
  void ReadItems(TReader& Reader);
  void WriteItems(TWriter& Writer) const;

  TList<TkvMailAddress> FItems;
};

// How an attachment's bytes are written in MIME text; stored as one byte.
enum TTransferEncoding : uint8_t { te7Bit, teBase64, teQuotedPrintable };

// The Content-Transfer-Encoding names, indexed by TTransferEncoding.
inline constexpr const char* TransferEncodingNames[3] = {"7bit", "Base64", "Quoted-Printable"};

// One attachment: its bytes, file name, media type and transfer encoding.
class TkvAttItem : public TPersistent {
 public:
  TkvAttItem();
  ~TkvAttItem() override;
  TkvAttItem(const TkvAttItem&) = delete;
  TkvAttItem& operator=(const TkvAttItem&) = delete;

  // Sets FileName and, unless it is empty, derives ContentType (from the registry) and
  // TransferEncoding (from ContentType) from it.
  void SetFileName(const std::string& Value);
  // Copies the bytes, FileName, ContentType and TransferEncoding of another TkvAttItem (no
  // derivation); other classes raise EConvertError.
  void Assign(const TPersistent* Source) override;

  TMemoryStream* const Data;  // the raw decoded content, owned
  ShortString FileName;       // a full path to read from, or a bare name; may be empty
  ShortString ContentType;    // e.g. "text/plain"
  TTransferEncoding TransferEncoding = te7Bit;
};

// An ordered list of attachments that owns them. Stored in form descriptions as "Items": the
// list-start tag, FileName and ContentType as strings and TransferEncoding as an integer for
// each item, the list-end tag. Data is not stored.
class TkvAttList : public TPersistent {
 public:
  TkvAttList() = default;
  ~TkvAttList() override;
  TkvAttList(const TkvAttList&) = delete;
  TkvAttList& operator=(const TkvAttList&) = delete;

  int Count() const { return FItems.Count(); }
  // The list's own item at Index; a bad index raises EListError.
  TkvAttItem* Items(int Index) const { return FItems.Get(Index); }
  // Appends Item itself; the list owns it from now on.
  int Add(TkvAttItem* Item);
  // Destroys every item, last first.
  void Clear();

  // A deep copy (bytes included) of another attachment list; other classes raise EConvertError.
  void Assign(const TPersistent* Source) override;
  void DefineProperties(TFiler& Filer) override;

 private:
  void ReadItems(TReader& Reader);
  void WriteItems(TWriter& Writer) const;

  TList<TkvAttItem> FItems;
};

// Raw header lines as they stood in a message, one entry per physical line (a folded header
// has one entry per continuation line).
class TkvHeaders : public TStringList {
 public:
  using TStringList::TStringList;
};

// The content type the registry gives the file's extension; "application/octet-stream" when
// there is none.
ShortString GetFileContentType(const std::string& FileName);

// Text trimmed, then stripped of the double quotes at its start and at its end.
std::string StripQuotes(const std::string& Text);
// The value of the parameter Name in a header value such as a Content-Type; empty when absent.
// A value in RFC 2231 form (sections, charset and percent escapes) wins over a plain one and
// comes out joined, decoded and in UTF-8 (see FindExtendedParam).
std::string GetHeaderParam(const std::string& Name, const std::string& Value);
// Fills Address from one address text ("Name <box@host>", "box@host (Name)", "box@host").
// A "<" without a following ">" raises Exception "Unable to parse email address" and leaves
// Address unchanged.
void ParseAddress(const std::string& Text, TkvMailAddress& Address);
// The media type of a Content-Type value: the text before the first blank or semicolon, trimmed.
std::string GetMediaType(const std::string& Value);

// The value of the first header line called Name, unfolded and (except for Content-Type and
// X-UIDL) with its encoded words decoded; empty when there is none.
std::string GetHeaderValue(const TStrings& Headers, const std::string& Name);
// Fills List with the comma-separated items of every header line beginning with Name.
void GetHeaderList(const TStrings& Headers, const std::string& Name, TStrings& List);
// Removes the first header line called Name and its continuation lines.
void DeleteHeader(TStrings& Headers, const std::string& Name);

KV_PUBLIC_END

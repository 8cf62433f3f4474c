// Mail addresses, attachments, their lists and stored forms, and the address and header-line
// helpers of the message model.
#include "mail/model/kvmsgcls.h"

#include <algorithm>

#include <memory>

#include "classlib/filer.h"
#include "classlib/registry.h"
#include "classlib/sysutils.h"
#include "classlib/typinfo.h"
#include "codecs/headerwords.h"
#include "common/exceptions.h"
#include "mail/model/headerparams.h"

using namespace kvcl;

namespace {

constexpr const char* kDefaultContentType = "application/octet-stream";

bool IsPathDelimiter(char c) {
  return c == '\\' || c == '/' || c == ':';
}

// The position of needle in haystack with ASCII letter case ignored, or npos: one pass over a
// long value and no copy of it.
size_t FindText(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return std::string::npos;
  for (size_t at = 0; at + needle.size() <= haystack.size(); ++at)
    if (StartsText(haystack.substr(at), needle)) return at;
  return std::string::npos;
}

// The extension of a file name: from its last dot on, unless a path delimiter follows it.
std::string ExtractFileExt(const std::string& file_name) {
  for (size_t at = file_name.size(); at > 0; --at) {
    char c = file_name[at - 1];
    if (c == '.') return file_name.substr(at - 1);
    if (IsPathDelimiter(c)) break;
  }
  return std::string();
}

// What follows the first colon of a header line; empty when it has none.
std::string_view AfterColon(std::string_view line) {
  size_t colon = line.find(':');
  return colon == std::string::npos ? std::string_view() : line.substr(colon + 1);
}

bool IsContinuation(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// The lines of a header list, read without copying them when the list is a TStringList (a
// message's Headers always is): a lookup then costs no more than one pass over the lines.
// Other lists hand out a copy of the line, valid until the next line is read.
class HeaderLines {
 public:
  explicit HeaderLines(const TStrings& Lines) : lines_(Lines), vector_(Lines.LineVector()) {}

  int Count() const {
    return vector_ != nullptr ? static_cast<int>(vector_->size()) : lines_.Count();
  }
  // Index is always one of the Count() lines.
  std::string_view operator[](int Index) {
    if (vector_ != nullptr) return (*vector_)[static_cast<size_t>(Index)];
    copy_ = lines_.Get(Index);
    return copy_;
  }

 private:
  const TStrings& lines_;
  const std::vector<std::string>* const vector_;
  std::string copy_;
};

// The name a header line begins with, Name without the colon that may end it; a line of that
// header holds it followed directly by its colon.
std::string_view HeaderName(std::string_view Name) {
  return !Name.empty() && Name.back() == ':' ? Name.substr(0, Name.size() - 1) : Name;
}

// True when Line begins with the header name Name followed directly by its colon.
bool StartsHeader(std::string_view Line, std::string_view Name) {
  return Line.size() > Name.size() && Line[Name.size()] == ':' && StartsText(Line, Name);
}

// The index of the first line of the header Name, or the number of lines when none is there.
int FindHeaderLine(HeaderLines& Lines, std::string_view Name) {
  const int count = Lines.Count();
  int line = 0;
  while (line < count && !StartsHeader(Lines[line], Name)) ++line;
  return line;
}

// The index after the last continuation line of the header line First.
int FoldedHeaderEnd(HeaderLines& Lines, int First) {
  const int count = Lines.Count();
  int end = First + 1;
  while (end < count && IsContinuation(Lines[end])) ++end;
  return end;
}

bool HasOddQuotes(std::string_view text) {
  return std::count(text.begin(), text.end(), '"') % 2 == 1;
}

// The whole text is decoded and only the result is cut to a short text, so that a long run of
// encoded words keeps what fits instead of losing the word the cut would break.
std::string DecodedItem(std::string_view text) {
  return DecodeHeaderWords(text);
}

// Where the items of a header list go: moved into a string list's vector, copied into any
// other list.
class ItemSink {
 public:
  explicit ItemSink(TStrings& List) : list_(List), lines_(List.MutableLineVector()) {}

  void Add(std::string&& Item) {
    if (lines_ != nullptr)
      lines_->push_back(std::move(Item));
    else
      list_.Add(Item);
  }

 private:
  TStrings& list_;
  std::vector<std::string>* const lines_;
};

// Appends the comma-separated items of one header line (or continuation line) to Items. A
// comma inside double quotes belongs to a display name ("Doe, John") and does not split.
void SplitAddressItems(std::string_view text, ItemSink& Items) {
  bool inside_quotes = false;
  size_t start = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') inside_quotes = !inside_quotes;
    if (c == ',' && !inside_quotes) {
      Items.Add(DecodedItem(TrimView(text.substr(start, at - start))));
      start = at + 1;
    }
  }
  if (start == text.size()) return;
  // The last item is trimmed once more after decoding: its words may decode to blanks.
  std::string last = DecodedItem(TrimView(text.substr(start)));
  const std::string_view trimmed = TrimView(last);
  if (trimmed.size() != last.size()) last = std::string(trimmed);
  Items.Add(std::move(last));
}

// The published side: an address stores Name and Address; the lists store their entries
// through DefineProperties ("Items").
const TClassInfo& kMailAddressClass = PublishClass<TkvMailAddress>("TkvMailAddress")
                                          .String("Name", &TkvMailAddress::Name)
                                          .String("Address", &TkvMailAddress::Address);
const TClassInfo& kAddressListClass = PublishClass<TkvAddressList>("TkvAddressList");
const TClassInfo& kAttListClass = PublishClass<TkvAttList>("TkvAttList");

}  // namespace

// ---- TkvMailAddress ----

void TkvMailAddress::Assign(const TPersistent* Source) {
  if (auto* source = dynamic_cast<const TkvMailAddress*>(Source)) {
    Name = source->Name;
    Address = source->Address;
    return;
  }
  TPersistent::Assign(Source);
}

void TkvMailAddress::Clear() {
  Name = "";
  Address = "";
}

namespace {
// Zero before any constructor of the program runs, so no registration can come too early.
constinit TkvAddressEditor g_address_editor = nullptr;
}  // namespace

void RegisterAddressEditor(TkvAddressEditor Editor) {
  g_address_editor = Editor;
}

void TkvMailAddress::Edit() {
  if (g_address_editor == nullptr)
    throw EMessageError(
        "Cannot edit the address: the address editor dialog is not linked into this program");
  g_address_editor(*this);
}

// ---- TkvAddressList ----

TkvAddressList::~TkvAddressList() {
  Clear();
}

int TkvAddressList::Add(const std::string& Address, const std::string& Name) {
  auto item = std::make_unique<TkvMailAddress>();
  item->Address = Address;
  item->Name = Name;
  int index = AddItem(item.get());
  item.release();
  return index;
}

int TkvAddressList::AddItem(TkvMailAddress* Item) {
  return FItems.Add(Item);
}

void TkvAddressList::Clear() {
  for (int i = FItems.Count() - 1; i >= 0; --i) delete FItems[i];
  FItems.Clear();
}

void TkvAddressList::Assign(const TPersistent* Source) {
  auto* source = dynamic_cast<const TkvAddressList*>(Source);
  if (source == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  if (source == this) return;  // clearing first would lose the addresses to copy
  Clear();
  for (int i = 0; i < source->Count(); ++i) {
    auto item = std::make_unique<TkvMailAddress>();
    item->Assign(source->Items(i));
    AddItem(item.get());
    item.release();
  }
}

void TkvAddressList::DefineProperties(TFiler& Filer) {
  Filer.DefineProperty(
      "Items", [this](TReader& Reader) { ReadItems(Reader); },
      [this](TWriter& Writer) { WriteItems(Writer); }, Count() > 0);
}

void TkvAddressList::ReadItems(TReader& Reader) {
  Clear();
  Reader.ReadListBegin();
  while (!Reader.EndOfList()) {
    auto item = std::make_unique<TkvMailAddress>();
    item->Name = Reader.ReadString();
    item->Address = Reader.ReadString();
    AddItem(item.get());
    item.release();
  }
  Reader.ReadListEnd();
}

void TkvAddressList::WriteItems(TWriter& Writer) const {
  Writer.WriteListBegin();
  for (int i = 0; i < Count(); ++i) {
    Writer.WriteString(Items(i)->Name.str());
    Writer.WriteString(Items(i)->Address.str());
  }
  Writer.WriteListEnd();
}

// ---- TkvAttItem ----

TkvAttItem::TkvAttItem() : Data(new TMemoryStream) {}

TkvAttItem::~TkvAttItem() {
  delete Data;
}

void TkvAttItem::SetFileName(const std::string& Value) {
  FileName = Value;
  if (FileName.empty()) return;
  ContentType = GetFileContentType(FileName);
  const std::string upper = UpperCase(ContentType.str());
  if (upper == "TEXT/PLAIN" || upper == "TEXT/RTF" || upper == "TEXT/HTML")
    TransferEncoding = teQuotedPrintable;
  else if (upper == "MESSAGE/RFC822")
    TransferEncoding = te7Bit;
  else
    TransferEncoding = teBase64;
}

void TkvAttItem::Assign(const TPersistent* Source) {
  auto* source = dynamic_cast<const TkvAttItem*>(Source);
  if (source == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  if (source == this) return;
  Data->Clear();
  source->Data->SaveToStream(*Data);
  Data->SetPosition(0);
  ContentType = source->ContentType;
  TransferEncoding = source->TransferEncoding;
  FileName = source->FileName;
}

// ---- TkvAttList ----

TkvAttList::~TkvAttList() {
  Clear();
}

int TkvAttList::Add(TkvAttItem* Item) {
  return FItems.Add(Item);
}

void TkvAttList::Clear() {
  for (int i = FItems.Count() - 1; i >= 0; --i) delete FItems[i];
  FItems.Clear();
}

void TkvAttList::Assign(const TPersistent* Source) {
  auto* source = dynamic_cast<const TkvAttList*>(Source);
  if (source == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  if (source == this) return;  // clearing first would lose the items to copy
  Clear();
  for (int i = 0; i < source->Count(); ++i) {
    auto item = std::make_unique<TkvAttItem>();
    item->Assign(source->Items(i));
    Add(item.get());
    item.release();
  }
}

void TkvAttList::DefineProperties(TFiler& Filer) {
  Filer.DefineProperty(
      "Items", [this](TReader& Reader) { ReadItems(Reader); },
      [this](TWriter& Writer) { WriteItems(Writer); }, Count() > 0);
}

void TkvAttList::ReadItems(TReader& Reader) {
  Clear();
  Reader.ReadListBegin();
  while (!Reader.EndOfList()) {
    auto item = std::make_unique<TkvAttItem>();
    item->SetFileName(ShortString(Reader.ReadString()));
    item->ContentType = Reader.ReadString();
    int32_t encoding = Reader.ReadInteger();
    if (encoding < te7Bit || encoding > teQuotedPrintable) TReader::PropValueError();
    item->TransferEncoding = static_cast<TTransferEncoding>(encoding);
    Add(item.get());
    item.release();
  }
  Reader.ReadListEnd();
}

void TkvAttList::WriteItems(TWriter& Writer) const {
  Writer.WriteListBegin();
  for (int i = 0; i < Count(); ++i) {
    Writer.WriteString(Items(i)->FileName.str());
    Writer.WriteString(Items(i)->ContentType.str());
    Writer.WriteInteger(Items(i)->TransferEncoding);
  }
  Writer.WriteListEnd();
}

// ---- Content types ----

ShortString GetFileContentType(const std::string& FileName) {
  // A registry error passes to the caller; everything that finds no type gives the default.
  std::string result;
  TRegistry registry;
  registry.RootKey = HKEY_CLASSES_ROOT;
  const std::string extension = ExtractFileExt(FileName);
  if (registry.KeyExists(extension) && registry.OpenKeyReadOnly(extension)) {
    result = registry.ReadString("Content Type");
    registry.CloseKey();
  }
  if (result.empty()) result = kDefaultContentType;
  return ShortString(result);
}

// ---- Address and header-parameter helpers ----

namespace {

// Text trimmed, then without the double quotes at its start and at its end, as a view into it.
std::string_view StripQuotesView(std::string_view Text) {
  std::string_view result = TrimView(Text);
  size_t first = 0;
  while (first < result.size() && result[first] == '"') ++first;
  size_t last = result.size();
  while (last > first && result[last - 1] == '"') --last;
  return result.substr(first, last - first);
}

}  // namespace

std::string StripQuotes(const std::string& Text) {
  return std::string(StripQuotesView(Text));
}

std::string GetHeaderParam(const std::string& Name, const std::string& Value) {
  // RFC 2231 says the "*" form carries the real value: it wins over a plain one.
  std::string extended;
  if (FindExtendedParam(Name, Value, extended)) return extended;
  size_t found = FindText(Value, Name);
  if (found == std::string::npos) return std::string();
  // Drop the name and the character after it (normally "=").
  size_t rest_start = found + Name.size() + 1;
  std::string_view rest = rest_start < Value.size()
                              ? TrimView(std::string_view(Value).substr(rest_start))
                              : std::string_view();
  std::string_view param;
  if (!rest.empty() && rest[0] == '"') {
    size_t closing = rest.find('"', 1);
    param =
        rest.substr(1, closing == std::string_view::npos ? std::string_view::npos : closing - 1);
  } else {
    param = rest.substr(0, rest.find(' '));
  }
  if (!param.empty() && param.back() == ';') param.remove_suffix(1);
  return Trim(param);
}

void ParseAddress(const std::string& Text, TkvMailAddress& Address) {
  const std::string_view text = Text;
  size_t lt = text.find('<');
  if (lt != std::string_view::npos) {
    size_t gt = text.find('>');
    if (gt == std::string_view::npos || gt < lt) throw Exception("Unable to parse email address");
    Address.Address = StripQuotesView(text.substr(lt + 1, gt - lt - 1));
    // The name is what stands around the angle brackets; most often nothing follows them.
    const std::string_view after = text.substr(gt + 1);
    if (after.empty()) {
      Address.Name = StripQuotesView(text.substr(0, lt));
    } else {
      std::string around(text.substr(0, lt));
      around += after;
      Address.Name = StripQuotesView(around);
    }
    return;
  }
  size_t lp = text.find('(');
  if (lp != std::string_view::npos) {
    // The closing parenthesis is taken to be the last character.
    size_t name_length = text.size() >= lp + 2 ? text.size() - lp - 2 : 0;
    Address.Address = StripQuotesView(text.substr(0, lp));
    Address.Name = StripQuotesView(text.substr(lp + 1, name_length));
    return;
  }
  Address.Address = Text;
  Address.Name = "";
}

std::string GetMediaType(const std::string& Value) {
  return Trim(std::string_view(Value).substr(0, Value.find_first_of(" ;")));
}

// ---- Header lookup ----

std::string GetHeaderValue(const TStrings& Headers, const std::string& Name) {
  HeaderLines lines(Headers);
  const std::string_view name = HeaderName(Name);
  const int first = FindHeaderLine(lines, name);
  if (first == lines.Count()) return std::string();

  const int end = FoldedHeaderEnd(lines, first);
  std::string value = Trim(AfterColon(lines[first]));
  for (int line = first + 1; line < end; ++line) {
    value += ' ';
    value += TrimView(lines[line]);
  }
  // A Content-Type value carries parameters that may be longer than a short text, and an
  // X-UIDL value is an identifier: both are returned whole and undecoded.
  if (SameText(name, "CONTENT-TYPE") || SameText(name, "X-UIDL")) return value;
  DecodeHeaderWords(value, value);  // in place: a value without words keeps its string
  return value;
}

void GetHeaderList(const TStrings& Headers, const std::string& Name, TStrings& List) {
  List.Clear();
  ItemSink items(List);
  HeaderLines lines(Headers);
  const int count = lines.Count();
  int line = 0;
  while (line < count) {
    const std::string_view text = lines[line];
    if (!StartsText(text, Name)) {
      ++line;
      continue;
    }
    if (text.find(':') == std::string::npos) break;
    // Continuation lines: a line without a colon, or one that begins with a blank or a tab
    // (folded, RFC 5322 2.2.3; a display name may hold a colon). Each line is split on its
    // own, except that a line ending inside a quoted display name goes on with the next one:
    // a fold may fall inside the quotes ("Smith,<CR LF> J." <js@example.com>). Whether the
    // pending text ends inside quotes is carried along line by line, so that a quote that
    // never closes costs no more than the lines it holds open.
    std::string pending = TrimLeft(AfterColon(text));
    bool inside_quotes = HasOddQuotes(pending);
    for (++line; line < count; ++line) {
      const std::string_view next = lines[line];
      if (next.find(':') != std::string::npos && !IsContinuation(next)) break;
      if (inside_quotes) {
        pending += next;
      } else {
        SplitAddressItems(pending, items);
        pending = next;
      }
      inside_quotes ^= HasOddQuotes(next);
    }
    SplitAddressItems(pending, items);
  }
}

void DeleteHeader(TStrings& Headers, const std::string& Name) {
  HeaderLines lines(Headers);
  const int first = FindHeaderLine(lines, HeaderName(Name));
  if (first == lines.Count()) return;
  // At once: deleting line by line would move all later lines once per deleted line.
  Headers.DeleteRange(first, FoldedHeaderEnd(lines, first) - first);
}

// The compose options of kvmail, and the message they describe.
#include "tools/compose.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/charsets.h"

using namespace kvcl;

namespace {

enum ComposeOptionId : int {
  kFrom = 100,
  kFromName,
  kTo,
  kCC,
  kBCC,
  kSubject,
  kBody,
  kAttach,
  kAttachName,
  kCharSet,
  kUU,
  kPriority,
  kReceipt,
  kHeader,
  kContentType,
};

}  // namespace

const std::vector<CommandOption>& ComposeOptionTable() {
  static const std::vector<CommandOption> table = {
      {kFrom, "from", 'f', "ADDR",
       "the sender, \"addr\" or \"Name <addr>\" (required\nto build a message)"},
      {kFromName, "from-name", 0, "NAME", "the sender's name"},
      {kTo, "to", 0, "ADDR", "a recipient, \"addr\" or \"Name <addr>\" (repeatable)", true},
      {kCC, "cc", 0, "ADDR", "a copy recipient (repeatable)", true},
      {kBCC, "bcc", 0, "ADDR", "a blind copy recipient (repeatable); not written into the message",
       true},
      {kSubject, "subject", 's', "TEXT", "the subject"},
      {kBody, "body", 'b', "FILE", "the body text from FILE, or from standard input for -"},
      {kAttach, "attach", 'a', "FILE",
       "attach FILE (- for standard input, named with --attach-name);\nits content type comes "
       "from the system's MIME type table\n(repeatable)",
       true},
      {kAttachName, "attach-name", 0, "NAME",
       "the file name of the attachment read with --attach -"},
      {kCharSet, "charset", 0, "CHARSET",
       "auto (default), us-ascii, iso-8859-1, iso-2022-jp or utf-8;\nthe texts are taken as bytes "
       "in that character set; auto is\nus-ascii when every text is ASCII and utf-8 when every "
       "text\nis UTF-8"},
      {kUU, "uu", 0, nullptr, "plain text with the attachments as UU blocks instead of MIME"},
      {kPriority, "priority", 0, "PRIORITY", "low, normal (default) or high"},
      {kReceipt, "receipt", 0, nullptr, "ask for a return receipt"},
      {kHeader, "header", 0, "\"NAME: VALUE\"", "an extra header line (repeatable)", true},
      {kContentType, "content-type", 0, "TYPE",
       "the content type of a body without attachments (text/html ...)"},
  };
  return table;
}

namespace {

std::string SystemErrorText(int Error) {
  return std::strerror(Error);
}

// "auto, us-ascii, ... or utf-8": every name the message model knows.
std::string CharSetChoices() {
  std::string choices = "auto";
  for (int value = csUSASCII; value <= csUTF8; ++value) {
    choices += value == csUTF8 ? " or " : ", ";
    choices += CharSetMimeName(static_cast<TCharSet>(value));
  }
  return choices;
}

// Empty for "auto".
std::optional<TCharSet> ParseCharSet(const std::string& Value) {
  if (SameText(Value, "auto")) return std::nullopt;
  TCharSet charset;
  if (CharSetFromMimeName(Value, charset)) return charset;
  throw UsageError("unknown character set " + Shown(Value) + " (" + CharSetChoices() + ")");
}

TPriority ParsePriority(const std::string& Value) {
  std::string name = LowerCase(Value);
  if (name == "low") return ptLow;
  if (name == "normal") return ptNormal;
  if (name == "high") return ptHigh;
  throw UsageError("unknown priority " + Shown(Value) + " (low, normal or high)");
}

// "Name: value", where the name is made of the printable characters other than the colon
// (RFC 5322 section 2.2).
void CheckHeaderLine(const std::string& Line) {
  size_t colon = Line.find(':');
  bool good = colon != std::string::npos && colon > 0;
  for (size_t i = 0; good && i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(Line[i]);
    good = c > 32 && c < 127;
  }
  if (!good) throw UsageError("option --header needs \"Name: value\", not " + Shown(Line));
}

// Text without the blanks and tabs at its ends (control bytes, such as the ESC that begins
// ISO-2022-JP text, are kept).
std::string TrimBlanks(const std::string& Text) {
  size_t first = Text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return Text.substr(first, Text.find_last_not_of(" \t") - first + 1);
}

// Text as the message keeps it: its first 255 bytes, in UTF-8 never cut inside a character.
std::string ShortText(const std::string& Text, bool Utf8) {
  return Utf8 ? Text.substr(0, Utf8PrefixLength(Text, ShortString::kMaxLength)) : Text;
}

// One address of an option: "addr", or "Name <addr>" where the name may stand in double quotes.
void ReadAddress(const std::string& Option, const std::string& Text, TkvMailAddress& Address,
                 bool Utf8 = false) {
  std::string text = TrimBlanks(Text);
  size_t open = text.rfind('<');
  if (open != std::string::npos && text.back() == '>') {
    std::string name = TrimBlanks(text.substr(0, open));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
      name = name.substr(1, name.size() - 2);
    Address.Name = ShortText(name, Utf8);
    Address.Address = ShortText(TrimBlanks(text.substr(open + 1, text.size() - open - 2)), Utf8);
  } else if (text.find_first_of("<>") != std::string::npos) {
    throw UsageError("option " + Option + ": cannot read the address " + Shown(Text) +
                     " (\"addr\" or \"Name <addr>\")");
  } else {
    Address.Name = "";
    Address.Address = ShortText(text, Utf8);
  }
}

void AddAddresses(const std::string& Option, const std::vector<std::string>& Texts,
                  TkvAddressList& List, bool Utf8) {
  for (const std::string& text : Texts) {
    auto address = std::make_unique<TkvMailAddress>();
    ReadAddress(Option, text, *address, Utf8);
    List.AddItem(address.release());
  }
}

EToolError CannotRead(const std::string& What, const std::string& FileName, int Error) {
  return EToolError(EX_NOINPUT,
                    "cannot read " + What + " " + Shown(FileName) + ": " + SystemErrorText(Error));
}

}  // namespace

// A directory opens for reading; it is refused here, so that the error names the cause.
FileDescriptor OpenInput(const std::string& FileName, const std::string& What) {
  if (FileName == "-") return FileDescriptor(STDIN_FILENO, false);
  int handle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) throw CannotRead(What, FileName, errno);
  struct stat info;
  if (::fstat(handle, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(handle);
    throw CannotRead(What, FileName, EISDIR);
  }
  return FileDescriptor(handle, true);
}

// Reads up to Count bytes; raises EToolError naming the file on a read error.
size_t ReadSome(const FileDescriptor& File, char* Buffer, size_t Count, const std::string& FileName,
                const std::string& What) {
  for (;;) {
    ssize_t got = ::read(File.Handle(), Buffer, Count);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) throw CannotRead(What, FileName, errno);
  }
}

bool ApplyComposeOption(int Id, const std::string& Value, ComposeOptions& Options) {
  // An address is read once here, so that a bad one is a usage error like any other.
  auto address = [&Value](const char* option) {
    TkvMailAddress parsed;
    ReadAddress(option, Value, parsed);
    return Value;
  };
  switch (Id) {
    case kFrom:
      Options.From = address("--from");
      break;
    case kFromName:
      Options.FromName = Value;
      Options.FromNameGiven = true;
      break;
    case kTo:
      Options.To.push_back(address("--to"));
      break;
    case kCC:
      Options.CC.push_back(address("--cc"));
      break;
    case kBCC:
      Options.BCC.push_back(address("--bcc"));
      break;
    case kSubject:
      Options.Subject = Value;
      break;
    case kBody:
      Options.BodyFile = NonEmpty(Value, "body", "a file name or -");
      break;
    case kAttach:
      Options.Attachments.push_back(NonEmpty(Value, "attach", "a file name or -"));
      break;
    case kAttachName:
      Options.StdinAttachmentName = NonEmpty(Value, "attach-name", "a file name");
      break;
    case kCharSet:
      Options.CharSet = ParseCharSet(Value);
      break;
    case kUU:
      Options.UU = true;
      break;
    case kPriority:
      Options.Priority = ParsePriority(Value);
      break;
    case kReceipt:
      Options.Receipt = true;
      break;
    case kHeader:
      CheckHeaderLine(Value);
      Options.Headers.push_back(Value);
      break;
    case kContentType:
      Options.ContentType = Value;
      break;
    default:
      return false;
  }
  return true;
}

void LoadTextFile(const std::string& FileName, TStringList& Lines) {
  // Read whole, then split by the string list's own rule: lines end at CR LF, LF or CR, and the
  // text ends at its first NUL byte.
  // The lines are copies, so a mapped file is done with once they are taken: a file that shrank
  // meanwhile is found right here.
  TMemoryStream text;
  LoadDataFile(FileName, "body file", text, FileLoad::kMayMap);
  std::vector<std::string>& lines = Lines.MutableLines();
  TStrings::SplitLines(std::string_view(text.Memory(), static_cast<size_t>(text.Size())),
                       [&lines](std::string_view line) { lines.emplace_back(line); });
  try {
    text.CheckIntact();
  } catch (const EReadError& error) {
    throw EToolError(EX_NOINPUT, error.Message);
  }
}

void LoadDataFile(const std::string& FileName, const std::string& What, TMemoryStream& Data,
                  FileLoad Load) {
  FileDescriptor file = OpenInput(FileName, What);
  if (Load == FileLoad::kMayMap && Data.MapFile(file.Handle(), FileName)) return;
  struct stat info;
  int64_t expected = ::fstat(file.Handle(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;
  // The bytes are read straight into Data; for a regular file its size (and one byte to see the
  // end) is all the room taken.
  int64_t size = 0;
  Data.SetCapacity(expected + 1);  // one room for the whole file, grown once
  Data.SetSize(expected > 0 ? expected + 1 : 64 * 1024);
  for (;;) {
    if (size == Data.Size()) Data.SetSize(size * 2);
    size_t got = ReadSome(file, Data.Memory() + size, static_cast<size_t>(Data.Size() - size),
                          FileName, What);
    if (got == 0) break;
    size += static_cast<int64_t>(got);
  }
  Data.SetSize(size);
  Data.SetPosition(0);
}

namespace {

// The last part of a path.
std::string AttachmentName(const std::string& Path) {
  size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// The plain file name an attachment path gives the message; standard input's is named with
// --attach-name.
std::string AttachmentName(const ComposeOptions& Options, const std::string& Path) {
  if (Path == "-") return AttachmentName(Options.StdinAttachmentName);
  return AttachmentName(Path);
}

// Raises EToolError when Text is not UTF-8: Option, with the number of the value when the
// option was given several times, and the offset of the first bad byte.
void CheckUtf8(const std::string& Option, const std::vector<std::string>& Texts,
               const std::string& Advice) {
  for (size_t i = 0; i < Texts.size(); ++i) {
    const size_t bad = FindInvalidUtf8(Texts[i]);
    if (bad == std::string::npos) continue;
    const std::string which = Texts.size() > 1 ? " #" + std::to_string(i + 1) : "";
    throw EToolError(EX_DATAERR,
                     Option + which + " is not UTF-8 at byte " + std::to_string(bad) + Advice);
  }
}

// Raises EToolError naming the first text of the message that is not UTF-8.
void CheckTextsAreUtf8(const ComposeOptions& Options, const TStringList& Body,
                       const std::string& Advice) {
  CheckUtf8("--from", {Options.From}, Advice);
  CheckUtf8("--from-name", {Options.FromName}, Advice);
  CheckUtf8("--to", Options.To, Advice);
  CheckUtf8("--cc", Options.CC, Advice);
  CheckUtf8("--bcc", Options.BCC, Advice);
  CheckUtf8("--subject", {Options.Subject}, Advice);
  CheckUtf8("--header", Options.Headers, Advice);
  std::vector<std::string> names;
  for (const std::string& path : Options.Attachments)
    names.push_back(AttachmentName(Options, path));
  CheckUtf8("--attach (file name)", names, Advice);
  const std::vector<std::string>& lines = Body.Lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t bad = FindInvalidUtf8(lines[i]);
    if (bad != std::string::npos)
      throw EToolError(EX_DATAERR, "--body is not UTF-8 in line " + std::to_string(i + 1) +
                                       " at byte " + std::to_string(bad) + Advice);
  }
}

bool AllAscii(const std::vector<std::string>& Texts) {
  return std::all_of(Texts.begin(), Texts.end(),
                     [](const std::string& text) { return IsAsciiText(text); });
}

// The character set of "auto": us-ascii when every text is ASCII, else utf-8 when every text is
// UTF-8; otherwise EToolError names the text that is neither.
TCharSet ChooseCharSet(const ComposeOptions& Options, const TStringList& Body) {
  std::vector<std::string> names;
  for (const std::string& path : Options.Attachments)
    names.push_back(AttachmentName(Options, path));
  const bool ascii = AllAscii({Options.From, Options.FromName, Options.Subject}) &&
                     AllAscii(Options.To) && AllAscii(Options.CC) && AllAscii(Options.BCC) &&
                     AllAscii(Options.Headers) && AllAscii(names) && AllAscii(Body.Lines());
  if (ascii) return csUSASCII;
  CheckTextsAreUtf8(Options, Body, "; name a charset with --charset");
  return csUTF8;
}

}  // namespace

std::string AddressPart(const std::string& Text) {
  TkvMailAddress address;
  ReadAddress("--from", Text, address);
  return address.Address.str();
}

void CheckComposeOptions(const ComposeOptions& Options) {
  if (Options.From.empty()) throw UsageError("option --from is required");
  // A UU message is plain text: it has no content type of its own to set.
  if (Options.UU && !Options.ContentType.empty())
    throw UsageError("options --content-type and --uu cannot be used together");
  const auto from_input = std::count(Options.Attachments.begin(), Options.Attachments.end(), "-");
  if (from_input + (Options.BodyFile == "-" ? 1 : 0) > 1)
    throw UsageError("standard input can be read only once (--body - and --attach -)");
  if (from_input == 1 && Options.StdinAttachmentName.empty())
    throw UsageError("option --attach - needs --attach-name NAME");
  if (from_input == 0 && !Options.StdinAttachmentName.empty())
    throw UsageError("option --attach-name names the attachment of --attach -, which is missing");
}

void BuildMessage(const ComposeOptions& Options, TkvMessage& Message, FileLoad Attachments) {
  CheckComposeOptions(Options);
  if (!Options.BodyFile.empty()) LoadTextFile(Options.BodyFile, *Message.Body());
  if (!Options.CharSet) {
    Message.CharSet = ChooseCharSet(Options, *Message.Body());
  } else {
    Message.CharSet = *Options.CharSet;
    if (Message.CharSet == csUTF8) CheckTextsAreUtf8(Options, *Message.Body(), "");
  }
  const bool utf8 = Message.CharSet == csUTF8;
  ReadAddress("--from", Options.From, *Message.Sender(), utf8);
  if (Options.FromNameGiven) Message.Sender()->Name = ShortText(Options.FromName, utf8);
  AddAddresses("--to", Options.To, *Message.Recipients(), utf8);
  AddAddresses("--cc", Options.CC, *Message.CC(), utf8);
  AddAddresses("--bcc", Options.BCC, *Message.BCC(), utf8);
  Message.Subject = ShortText(Options.Subject, utf8);
  Message.Encoding = Options.UU ? meUU : meMIME;
  Message.Priority = Options.Priority;
  Message.ReturnReceipt = Options.Receipt;
  for (const std::string& line : Options.Headers) Message.Headers()->Add(line);
  for (const std::string& path : Options.Attachments) {
    auto item = std::make_unique<TkvAttItem>();
    LoadDataFile(path, "attachment", *item->Data, Attachments);
    // The message carries the plain file name; where the file lay on this machine is no
    // business of the reader's.
    item->SetFileName(ShortText(AttachmentName(Options, path), utf8));
    Message.Attachments()->Add(item.release());
  }
  if (!Options.ContentType.empty()) Message.SetContentType(Options.ContentType);
}

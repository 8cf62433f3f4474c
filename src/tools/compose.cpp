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

const char kComposeOptionsHelp[] =
    "  --from ADDR            the sender, \"addr\" or \"Name <addr>\" (required)\n"
    "  --from-name NAME       the sender's name\n"
    "  --to ADDR, --cc ADDR, --bcc ADDR\n"
    "                         a recipient, \"addr\" or \"Name <addr>\" (repeatable; Bcc\n"
    "                         addresses are not written into the message)\n"
    "  --subject TEXT         the subject\n"
    "  --body FILE            the body text from FILE, or from standard input for -\n"
    "  --attach FILE          attach FILE; its content type comes from the system's MIME type\n"
    "                         table (repeatable)\n"
    "  --charset CHARSET      auto (default), us-ascii, iso-8859-1, iso-2022-jp or utf-8; names,\n"
    "                         subject, header lines, file names and body are taken as bytes in\n"
    "                         that character set. auto is us-ascii when every text is ASCII and\n"
    "                         utf-8 when every text is UTF-8 (other 8-bit text needs one of\n"
    "                         the others named)\n"
    "  --uu                   plain text with the attachments as UU blocks instead of MIME\n"
    "  --priority PRIORITY    low, normal (default) or high\n"
    "  --receipt              ask for a return receipt\n"
    "  --header \"NAME: VALUE\" an extra header line (repeatable)\n"
    "  --content-type TYPE    the content type of a body without attachments (text/html ...)\n";

std::string Shown(const std::string& Text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown = "'";
  for (unsigned char c : Text) {
    if (c < 32 || c == 127) {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown + "'";
}

namespace {

std::string SystemErrorText(int Error) {
  return std::strerror(Error);
}

// The value of option Name: after "=" in the same argument, or the next argument.
std::string OptionValue(const std::vector<std::string>& Args, size_t& Index,
                        const std::string& Name, bool Inline, const std::string& InlineValue) {
  if (Inline) return InlineValue;
  if (Index + 1 >= Args.size()) throw EComposeError("option " + Name + " needs a value");
  return Args[++Index];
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
  throw EComposeError("unknown character set " + Shown(Value) + " (" + CharSetChoices() + ")");
}

TPriority ParsePriority(const std::string& Value) {
  std::string name = LowerCase(Value);
  if (name == "low") return ptLow;
  if (name == "normal") return ptNormal;
  if (name == "high") return ptHigh;
  throw EComposeError("unknown priority " + Shown(Value) + " (low, normal or high)");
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
  if (!good) throw EComposeError("option --header needs \"Name: value\", not " + Shown(Line));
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
    throw EComposeError("option " + Option + ": cannot read the address " + Shown(Text) +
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

// Closes a descriptor on the way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int Handle, bool Owned) : handle_(Handle), owned_(Owned) {}
  ~FileDescriptor() {
    if (owned_ && handle_ >= 0) ::close(handle_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Handle() const { return handle_; }

 private:
  int handle_;
  bool owned_;
};

FileDescriptor OpenInput(const std::string& FileName, const std::string& What) {
  if (FileName == "-") return FileDescriptor(STDIN_FILENO, false);
  int handle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0)
    throw EComposeError("cannot read " + What + " " + Shown(FileName) + ": " +
                        SystemErrorText(errno));
  return FileDescriptor(handle, true);
}

// Reads up to Count bytes; raises EComposeError naming the file on a read error.
size_t ReadSome(const FileDescriptor& File, char* Buffer, size_t Count, const std::string& FileName,
                const std::string& What) {
  for (;;) {
    ssize_t got = ::read(File.Handle(), Buffer, Count);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR)
      throw EComposeError("cannot read " + What + " " + Shown(FileName) + ": " +
                          SystemErrorText(errno));
  }
}

// The first CR, LF or NUL byte from Start on, or End.
const char* FindBreakOrNul(const char* Start, const char* End) {
  auto find = [](const char* from, const char* to, char c) {
    const void* found = std::memchr(from, c, static_cast<size_t>(to - from));
    return found != nullptr ? static_cast<const char*>(found) : to;
  };
  const char* stop = find(Start, End, '\n');
  stop = find(Start, stop, '\r');
  return find(Start, stop, '\0');
}

}  // namespace

bool TakeComposeOption(const std::vector<std::string>& Args, size_t& Index,
                       ComposeOptions& Options) {
  const std::string& arg = Args[Index];
  size_t equals = arg.find('=');
  bool inline_value = arg.starts_with("--") && equals != std::string::npos;
  std::string name = inline_value ? arg.substr(0, equals) : arg;
  std::string given = inline_value ? arg.substr(equals + 1) : std::string();
  auto value = [&] { return OptionValue(Args, Index, name, inline_value, given); };
  auto no_value = [&] {
    if (inline_value) throw EComposeError("option " + name + " takes no value");
  };

  // An address is read once here, so that a bad one is a usage error like any other.
  auto address = [&] {
    std::string text = value();
    TkvMailAddress parsed;
    ReadAddress(name, text, parsed);
    return text;
  };

  if (name == "--from") {
    Options.From = address();
  } else if (name == "--from-name") {
    Options.FromName = value();
    Options.FromNameGiven = true;
  } else if (name == "--to") {
    Options.To.push_back(address());
  } else if (name == "--cc") {
    Options.CC.push_back(address());
  } else if (name == "--bcc") {
    Options.BCC.push_back(address());
  } else if (name == "--subject") {
    Options.Subject = value();
  } else if (name == "--body") {
    Options.BodyFile = value();
    if (Options.BodyFile.empty()) throw EComposeError("option --body needs a file name or -");
  } else if (name == "--attach") {
    Options.Attachments.push_back(value());
    if (Options.Attachments.back().empty())
      throw EComposeError("option --attach needs a file name");
  } else if (name == "--charset") {
    Options.CharSet = ParseCharSet(value());
  } else if (name == "--uu") {
    no_value();
    Options.UU = true;
  } else if (name == "--priority") {
    Options.Priority = ParsePriority(value());
  } else if (name == "--receipt") {
    no_value();
    Options.Receipt = true;
  } else if (name == "--header") {
    Options.Headers.push_back(value());
    CheckHeaderLine(Options.Headers.back());
  } else if (name == "--content-type") {
    Options.ContentType = value();
  } else {
    return false;
  }
  return true;
}

void LoadTextFile(const std::string& FileName, TStringList& Lines) {
  FileDescriptor file = OpenInput(FileName, "body file");
  std::vector<char> block(64 * 1024);
  std::vector<std::string>& lines = Lines.MutableLines();
  std::string line;
  bool after_cr = false;  // the last byte was a CR, so an LF now ends no second line
  for (;;) {
    size_t got = ReadSome(file, block.data(), block.size(), FileName, "body file");
    if (got == 0) break;
    const char* p = block.data();
    const char* end = p + got;
    while (p < end) {
      const char* stop = FindBreakOrNul(p, end);
      if (stop > p) {
        after_cr = false;
        line.append(p, stop);
      }
      if (stop == end) break;
      char c = *stop;
      p = stop + 1;
      if (c == '\0') {
        // The text ends at its first NUL byte; the rest of the file is not read.
        if (!line.empty()) lines.push_back(std::move(line));
        return;
      }
      if (c == '\n' && after_cr) {  // the LF of a CR LF
        after_cr = false;
        continue;
      }
      lines.push_back(std::move(line));
      line.clear();
      after_cr = c == '\r';
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
}

void LoadDataFile(const std::string& FileName, TMemoryStream& Data) {
  FileDescriptor file = OpenInput(FileName, "attachment");
  struct stat info;
  int64_t expected = ::fstat(file.Handle(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;
  // The bytes are read straight into Data; for a regular file its size (and one byte to see the
  // end) is all the room taken.
  int64_t size = 0;
  Data.SetCapacity(expected + 1);  // in huge pages where it can: fewer page faults
  Data.SetSize(expected > 0 ? expected + 1 : 64 * 1024);
  for (;;) {
    if (size == Data.Size()) Data.SetSize(size * 2);
    size_t got = ReadSome(file, Data.Memory() + size, static_cast<size_t>(Data.Size() - size),
                          FileName, "attachment");
    if (got == 0) break;
    size += static_cast<int64_t>(got);
  }
  Data.SetSize(size);
  Data.SetPosition(0);
}

namespace {

// The plain file name an attachment path gives the message.
std::string AttachmentName(const std::string& Path) {
  size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Raises EComposeError when Text is not UTF-8: Option, with the number of the value when the
// option was given several times, and the offset of the first bad byte.
void CheckUtf8(const std::string& Option, const std::vector<std::string>& Texts,
               const std::string& Advice) {
  for (size_t i = 0; i < Texts.size(); ++i) {
    const size_t bad = FindInvalidUtf8(Texts[i]);
    if (bad == std::string::npos) continue;
    const std::string which = Texts.size() > 1 ? " #" + std::to_string(i + 1) : "";
    throw EComposeError(Option + which + " is not UTF-8 at byte " + std::to_string(bad) + Advice);
  }
}

// Raises EComposeError naming the first text of the message that is not UTF-8.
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
  for (const std::string& path : Options.Attachments) names.push_back(AttachmentName(path));
  CheckUtf8("--attach (file name)", names, Advice);
  const std::vector<std::string>& lines = Body.Lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t bad = FindInvalidUtf8(lines[i]);
    if (bad != std::string::npos)
      throw EComposeError("--body is not UTF-8 in line " + std::to_string(i + 1) + " at byte " +
                          std::to_string(bad) + Advice);
  }
}

bool AllAscii(const std::vector<std::string>& Texts) {
  return std::all_of(Texts.begin(), Texts.end(),
                     [](const std::string& text) { return IsAsciiText(text); });
}

// The character set of "auto": us-ascii when every text is ASCII, else utf-8 when every text is
// UTF-8; otherwise EComposeError names the text that is neither.
TCharSet ChooseCharSet(const ComposeOptions& Options, const TStringList& Body) {
  std::vector<std::string> names;
  for (const std::string& path : Options.Attachments) names.push_back(AttachmentName(path));
  const bool ascii = AllAscii({Options.From, Options.FromName, Options.Subject}) &&
                     AllAscii(Options.To) && AllAscii(Options.CC) && AllAscii(Options.BCC) &&
                     AllAscii(Options.Headers) && AllAscii(names) && AllAscii(Body.Lines());
  if (ascii) return csUSASCII;
  CheckTextsAreUtf8(Options, Body, "; name a charset with --charset");
  return csUTF8;
}

}  // namespace

void CheckComposeOptions(const ComposeOptions& Options) {
  if (Options.From.empty()) throw EComposeError("option --from is required");
}

void BuildMessage(const ComposeOptions& Options, TkvMessage& Message) {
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
    LoadDataFile(path, *item->Data);
    // The message carries the plain file name; where the file lay on this machine is no
    // business of the reader's.
    item->SetFileName(ShortText(AttachmentName(path), utf8));
    Message.Attachments()->Add(item.release());
  }
  if (!Options.ContentType.empty()) Message.SetContentType(Options.ContentType);
}

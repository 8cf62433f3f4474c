// kvmail send: delivers a mail message, built from options or ready-made in a file, to an SMTP
// server with the SMTP client component; exits 0 when the server accepted the message, and
// otherwise with a status that tells a script whether trying again can help.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classlib/streams.h"
#include "classlib/sysutils.h"
#include "codecs/base64.h"
#include "common/exceptions.h"
#include "mail/client/kvsmtp.h"
#include "mail/model/kvmsg.h"
#include "net/qnsocket.h"
#include "tools/commands.h"
#include "tools/compose.h"
#include "tools/exitcodes.h"
#include "tools/options.h"
#include "tools/smtpsteps.h"
#include "util/linestream.h"

using namespace kvcl;

namespace {

const char kUsage[] =
    "usage: kvmail send --server HOST[:PORT] --from ADDR --to ADDR [OPTIONS]\n"
    "       kvmail send --server HOST[:PORT] --message FILE (--envelope-to ADDR... | -t)\n"
    "\n"
    "Builds a mail message, or takes a ready-made one with --message, and sends it over SMTP\n"
    "(HELO, MAIL FROM, RCPT TO, DATA, QUIT). Exits 0 when the server accepted the message.\n"
    "An error names the server, the step that failed and the server's reply.\n"
    "\n"
    "--server also takes smtp://HOST[:PORT] and smtps://HOST[:PORT] (implicit TLS, port 465);\n"
    "an IPv6 address is written [ADDR]:PORT, or bare without a port.\n"
    "With --user, the password is read from --password-file, else from the environment\n"
    "variable KVMAIL_PASSWORD (set but empty counts as not set), else from --netrc-file or\n"
    "~/.netrc (its machine entry for HOST), which must not be readable or writable by group\n"
    "or others; --oauth2-token-file logs in with XOAUTH2.\n"
    "--user needs --tls, --starttls, --starttls-if-offered or smtps://. Two of these\n"
    "(smtps:// counts as --tls), --password-file with --oauth2-token-file, either of them\n"
    "or --netrc-file without --user, and --cacert without TLS are usage errors (64).\n"
    "A certificate that cannot be trusted and a STARTTLS the server does not offer end\n"
    "with 69, a failed TLS handshake or TLS session with 76, an unreadable --cacert with 66,\n"
    "a refused login with 77; a password file, token file or netrc file that cannot be read,\n"
    "or a netrc file open to others, ends with 66, a netrc file that cannot be parsed with 65.\n"
    "\n";

enum SendOptionId : int {
  kServer = 1,
  kTimeOut,
  kEnvelopeTo,
  kMessage,
  kReadRecipients,
  kProgress,
  kQuiet,
  kVerbose,
  kImplicitTls,
  kStartTls,
  kStartTlsIfOffered,
  kUser,
  kPasswordFile,
  kNetrcFile,
  kOAuth2TokenFile,
  kCACert,
};

OptionParser SendParser() {
  std::vector<CommandOption> options = {
      {kServer, "server", 0, "HOST[:PORT]",
       "the SMTP server (port 25 unless given; 465 with --tls);\nalso smtp://HOST[:PORT] or "
       "smtps://HOST[:PORT]"},
      {kTimeOut, "timeout", 0, "SECONDS", "limit of each network wait (default 60)"},
      {kEnvelopeTo, "envelope-to", 0, "ADDR",
       "send the message to exactly these addresses instead of its\nTo, Cc and Bcc (repeatable)",
       true},
      {kMessage, "message", 'm', "FILE",
       "send the ready-made message in FILE (- for standard input)\nas it stands, its Bcc lines "
       "removed; the sender is --from or\nits From, the recipients --envelope-to or (-t) its own"},
      {kReadRecipients, "read-recipients", 't', nullptr,
       "with --message: send to the addresses of its To, Cc and Bcc"},
      {kProgress, "progress", 0, nullptr, "show a progress bar on standard error"},
      {kQuiet, "quiet", 'q', nullptr, "print nothing but errors"},
      {kVerbose, "verbose", 'v', nullptr,
       "show the conversation on standard error as C: and S: lines,\nescaped, what AUTH sends "
       "shown as ***"},
      {kImplicitTls, "tls", 0, nullptr, "TLS from the first byte (implicit TLS, port 465)"},
      {kStartTls, "starttls", 0, nullptr, "STARTTLS, required: nothing is sent without it"},
      {kStartTlsIfOffered, "starttls-if-offered", 0, nullptr,
       "STARTTLS when the server offers it, plain otherwise"},
      {kUser, "user", 0, "NAME", "log in as NAME (needs TLS)"},
      {kPasswordFile, "password-file", 0, "FILE",
       "the password is FILE's content (one trailing newline\nremoved)"},
      {kNetrcFile, "netrc-file", 0, "FILE", "read the password from FILE instead of ~/.netrc"},
      {kOAuth2TokenFile, "oauth2-token-file", 0, "FILE",
       "log in with XOAUTH2, the OAuth 2.0 token read from FILE"},
      {kCACert, "cacert", 0, "FILE", "trust the CA certificates in FILE (PEM) too"},
  };
  for (const CommandOption& compose : ComposeOptionTable()) options.push_back(compose);
  return OptionParser("send", options);
}

// The progress bar is drawn for messages larger than this unless it is forced.
constexpr int32_t kLargeMessage = 1 << 20;

struct SendOptions {
  std::string Host;
  std::string Port = "25";
  int32_t TimeOut = 60;
  std::vector<std::string> EnvelopeTo;
  std::string MessageFile;
  bool ReadRecipients = false;
  bool Progress = false;
  bool ProgressForced = false;
  bool Quiet = false;
  bool Verbose = false;
  TSecurityMode Security = smNone;
  std::string SecurityOption;  // the option that set Security, for a conflict's error
  bool PortGiven = false;
  std::string User;
  std::string PasswordFile;
  std::string NetrcFile;  // "" for ~/.netrc
  std::string TokenFile;
  std::string CACert;
  // The compose options given, by id: with --message only --from may be among them.
  std::set<int> ComposeGiven;
};

void PrintError(const std::string& Text) {
  std::fprintf(stderr, "kvmail send: %s\n", Printable(Text).c_str());
}

// The security option Name sets Mode; a second one is a usage error.
void SetSecurity(TSecurityMode Mode, const std::string& Name, SendOptions& Send) {
  if (!Send.SecurityOption.empty())
    throw UsageError(Send.SecurityOption + " and " + Name + " cannot be used together");
  Send.Security = Mode;
  Send.SecurityOption = Name;
}

// The form of the server in --server: Host (an IPv6 address in brackets) and Port.
std::string ServerText(const std::string& Host, const std::string& Port) {
  const bool v6 = Host.find(':') != std::string::npos;
  return (v6 ? "[" + Host + "]" : Host) + ":" + Port;
}

// "HOST", "HOST:PORT", "[V6]:PORT", "[V6]" or a bare IPv6 address, as the socket component
// splits them, or the same as curl writes it: "smtp://...[/]", and "smtps://..." for
// implicit TLS. The port must be a number from 1 to 65535.
void ReadServer(const std::string& Value, SendOptions& Send) {
  std::string rest = Value;
  if (rest.starts_with("smtps://")) {
    SetSecurity(smImplicitTLS, "smtps://", Send);
    rest.erase(0, 8);
  } else if (rest.starts_with("smtp://")) {
    rest.erase(0, 7);
  } else if (rest.find("://") != std::string::npos) {
    throw UsageError("option --server takes smtp:// or smtps://, not " + Shown(Value));
  }
  if (Value.find("://") != std::string::npos && rest.ends_with("/")) rest.pop_back();
  const TServerParts parts = SplitServer(rest);
  // The splitter ignores what follows a closing bracket other than ":PORT"; here that is a
  // mistake in the command line, not something to drop.
  const bool bracketed = rest.starts_with("[");
  const std::string rebuilt = (bracketed ? "[" + parts.Host + "]" : parts.Host) +
                              (parts.HasPort ? ":" + parts.PortText : "");
  if (parts.Host.empty() || rebuilt != rest || parts.Host.find_first_of("/[]") != std::string::npos)
    throw UsageError("option --server needs a host name, not " + Shown(Value));
  Send.Host = parts.Host;
  if (!parts.HasPort) return;
  Send.PortGiven = true;
  const std::string& port = parts.PortText;
  std::optional<int32_t> number =
      port.find_first_not_of("0123456789") == std::string::npos ? TryStrToInt(port) : std::nullopt;
  if (!number || *number < 1 || *number > 65535)
    throw UsageError("option --server: the port " + Shown(port) +
                     " is not a number from 1 to 65535");
  Send.Port = std::to_string(*number);
}

void ApplySendOption(int Id, const std::string& Value, SendOptions& Send) {
  switch (Id) {
    case kServer:
      ReadServer(Value, Send);
      break;
    case kTimeOut: {
      std::optional<int32_t> seconds = TryStrToInt(Value);
      if (!seconds || *seconds <= 0)
        throw UsageError("option --timeout needs a number of seconds, not " + Shown(Value));
      Send.TimeOut = *seconds;
      break;
    }
    case kEnvelopeTo:
      Send.EnvelopeTo.push_back(Value);
      break;
    case kMessage:
      Send.MessageFile = NonEmpty(Value, "message", "a file name or -");
      break;
    case kReadRecipients:
      Send.ReadRecipients = true;
      break;
    case kProgress:
      Send.ProgressForced = true;
      break;
    case kQuiet:
      Send.Quiet = true;
      break;
    case kVerbose:
      Send.Verbose = true;
      break;
    case kImplicitTls:
      SetSecurity(smImplicitTLS, "--tls", Send);
      break;
    case kStartTls:
      SetSecurity(smStartTLS, "--starttls", Send);
      break;
    case kStartTlsIfOffered:
      SetSecurity(smStartTLSIfOffered, "--starttls-if-offered", Send);
      break;
    case kUser:
      Send.User = NonEmpty(Value, "user", "a user name");
      break;
    case kPasswordFile:
      Send.PasswordFile = NonEmpty(Value, "password-file", "a file name");
      break;
    case kNetrcFile:
      Send.NetrcFile = NonEmpty(Value, "netrc-file", "a file name");
      break;
    case kOAuth2TokenFile:
      Send.TokenFile = NonEmpty(Value, "oauth2-token-file", "a file name");
      break;
    case kCACert:
      Send.CACert = NonEmpty(Value, "cacert", "a file name");
      break;
  }
}

// The combinations that make no sense; each is a usage error.
void CheckSendOptions(const SendOptions& Send, const ComposeOptions& Compose) {
  if (Send.Host.empty()) throw UsageError("option --server is required (see kvmail send --help)");
  if (Send.Quiet && Send.Verbose)
    throw UsageError("options --quiet and --verbose cannot be used together");
  if (!Send.PasswordFile.empty() && !Send.TokenFile.empty())
    throw UsageError("options --password-file and --oauth2-token-file cannot be used together");
  if (Send.User.empty() && !Send.PasswordFile.empty())
    throw UsageError("option --password-file needs --user");
  if (Send.User.empty() && !Send.TokenFile.empty())
    throw UsageError("option --oauth2-token-file needs --user");
  if (Send.User.empty() && !Send.NetrcFile.empty())
    throw UsageError("option --netrc-file needs --user");
  if (!Send.User.empty() && Send.Security == smNone)
    throw UsageError(
        "option --user logs in over TLS only: add --tls, --starttls or --starttls-if-offered");
  if (!Send.CACert.empty() && Send.Security == smNone)
    throw UsageError("option --cacert needs --tls, --starttls or --starttls-if-offered");
  if (Send.ReadRecipients && Send.MessageFile.empty())
    throw UsageError("option -t reads the recipients of --message, which is missing");
  if (Send.MessageFile.empty()) {
    CheckComposeOptions(Compose);
    return;
  }
  for (const CommandOption& option : ComposeOptionTable())
    if (option.Name != std::string_view("from") && Send.ComposeGiven.contains(option.Id))
      throw UsageError("option --" + std::string(option.Name) +
                       " builds a message; --message sends one as it stands");
  if (Send.ReadRecipients && !Send.EnvelopeTo.empty())
    throw UsageError("options -t and --envelope-to cannot be used together");
  if (!Send.ReadRecipients && Send.EnvelopeTo.empty())
    throw UsageError("option --message needs --envelope-to ADDR or -t");
}

// The whole content of a password or token file, one trailing line break removed.
std::string ReadSecretFile(const std::string& FileName, const std::string& What) {
  TMemoryStream data;
  LoadDataFile(FileName, What, data);
  std::string text(data.Memory(), static_cast<size_t>(data.Size()));
  if (text.ends_with('\n')) text.pop_back();
  if (text.ends_with('\r')) text.pop_back();
  return text;
}

// One word of a netrc file and the line it starts on.
struct NetrcWord {
  std::string Text;
  int Line;
};

// The words of a netrc file as curl reads them: separated by blanks and line breaks, a word in
// double quotes may hold blanks and \" escapes; a macdef's lines, up to the next empty line,
// are skipped.
std::vector<NetrcWord> NetrcWords(const std::string& Text, const std::string& Name) {
  std::vector<NetrcWord> words;
  int line = 1;
  size_t at = 0;
  auto fail = [&](const std::string& what) {
    throw EToolError(EX_DATAERR, Name + " line " + std::to_string(line) + ": " + what);
  };
  while (at < Text.size()) {
    const char c = Text[at];
    if (c == '\n') ++line;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
      continue;
    }
    if (c == '#') {  // a comment to the end of the line
      at = Text.find('\n', at);
      if (at == std::string::npos) at = Text.size();
      continue;
    }
    NetrcWord word{"", line};
    if (c == '"') {
      for (++at;; ++at) {
        if (at >= Text.size() || Text[at] == '\n') fail("a quoted word does not end");
        if (Text[at] == '"') break;
        if (Text[at] == '\\' && at + 1 < Text.size() && Text[at + 1] != '\n') ++at;
        word.Text += Text[at];
      }
      ++at;
    } else {
      while (at < Text.size() && std::string_view(" \t\r\n").find(Text[at]) == std::string::npos)
        word.Text += Text[at++];
    }
    if (!words.empty() && words.back().Text == "macdef") {
      // The macro's name ends the line; its body runs to the first empty line.
      words.pop_back();
      size_t end = Text.find("\n\n", at);
      for (size_t i = at; i < (end == std::string::npos ? Text.size() : end); ++i)
        if (Text[i] == '\n') ++line;
      at = end == std::string::npos ? Text.size() : end;
      continue;
    }
    words.push_back(word);
  }
  return words;
}

// The password for User at Host in a netrc file: the entry of "machine Host" (or "default")
// whose login is User or missing. nullopt when there is none.
std::optional<std::string> NetrcPassword(const std::string& Text, const std::string& Name,
                                         const std::string& Host, const std::string& User) {
  const std::vector<NetrcWord> words = NetrcWords(Text, Name);
  std::optional<std::string> found;
  bool in_entry = false;  // the entry read names Host, or is the default
  bool any_entry = false;
  // The entry's values, pointing into words; nullptr while the entry has none.
  const std::string* login = nullptr;
  const std::string* password = nullptr;
  auto end_entry = [&] {
    if (in_entry && !found && password != nullptr && (login == nullptr || *login == User))
      found = *password;
    login = nullptr;
    password = nullptr;
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const NetrcWord& word = words[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= words.size())
        throw EToolError(EX_DATAERR, Name + " line " + std::to_string(word.Line) + ": " +
                                         Shown(word.Text) + " needs a value");
      return words[++i].Text;
    };
    if (word.Text == "machine") {
      end_entry();
      in_entry = SameText(value(), Host);
      any_entry = true;
    } else if (word.Text == "default") {
      end_entry();
      in_entry = true;
      any_entry = true;
    } else if (word.Text == "login" || word.Text == "password" || word.Text == "account") {
      if (!any_entry)
        throw EToolError(EX_DATAERR, Name + " line " + std::to_string(word.Line) + ": " +
                                         Shown(word.Text) + " before any machine");
      const std::string& text = value();
      if (word.Text == "login") login = &text;
      if (word.Text == "password") password = &text;
    } else {
      throw EToolError(EX_DATAERR, Name + " line " + std::to_string(word.Line) + ": unknown word " +
                                       Shown(word.Text));
    }
  }
  end_entry();
  return found;
}

// The password from the netrc file (--netrc-file, else ~/.netrc), refused when the file is
// open to group or others, as curl and msmtp refuse it. nullopt when ~/.netrc does not exist
// or the file has no entry for Host; a --netrc-file that does not exist is an error.
std::optional<std::string> PasswordFromNetrc(const SendOptions& Send) {
  std::string file = Send.NetrcFile;
  if (file.empty()) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    file = std::string(home) + "/.netrc";
  }
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) {
    // No ~/.netrc is no password; a named file that is missing is reported when read below.
    if (Send.NetrcFile.empty()) return std::nullopt;
  } else if (S_ISDIR(info.st_mode)) {
    throw EToolError(EX_NOINPUT, "cannot read netrc file " + Shown(file) + ": it is a directory");
  } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    throw EToolError(EX_NOINPUT, "refusing to read " + Shown(file) +
                                     ": it is readable or writable by others (chmod 600 it)");
  }
  TMemoryStream data;
  LoadDataFile(file, "netrc file", data);
  return NetrcPassword(std::string(data.Memory(), static_cast<size_t>(data.Size())), Shown(file),
                       Send.Host, Send.User);
}

// The secret --user logs in with: the token of --oauth2-token-file, or the password of
// --password-file, KVMAIL_PASSWORD or the netrc file, in this order. A KVMAIL_PASSWORD that
// is set but empty gives no password: an empty export in a profile must not hide the netrc
// entry (and no server takes an empty password anyway).
void ReadCredentials(const SendOptions& Send, std::string& Password, std::string& Token) {
  if (Send.User.empty()) return;
  if (!Send.TokenFile.empty()) {
    Token = ReadSecretFile(Send.TokenFile, "token file");
    return;
  }
  if (!Send.PasswordFile.empty()) {
    Password = ReadSecretFile(Send.PasswordFile, "password file");
    return;
  }
  if (const char* variable = std::getenv("KVMAIL_PASSWORD");
      variable != nullptr && *variable != '\0') {
    Password = variable;
    return;
  }
  std::optional<std::string> netrc = PasswordFromNetrc(Send);
  if (!netrc)
    throw UsageError(
        "option --user needs a password: --password-file, KVMAIL_PASSWORD or a "
        "machine entry for " +
        Shown(Send.Host) + " in " +
        (Send.NetrcFile.empty() ? std::string("~/.netrc") : Shown(Send.NetrcFile)));
  Password = *netrc;
}

std::string Base64(std::string_view Bytes) {
  std::string encoded;
  Base64Encode(Bytes, encoded, std::string::npos);
  return encoded;
}

// Every form in which a secret can come back in a reply the server echoes: as it is and as
// each AUTH method carries it.
std::vector<std::string> SecretForms(const std::string& User, const std::string& Password,
                                     const std::string& Token) {
  std::vector<std::string> forms;
  if (!Password.empty()) {
    forms.push_back(Base64(std::string(1, '\0') + User + '\0' + Password));
    forms.push_back(Base64(Password));
    forms.push_back(Password);
  }
  if (!Token.empty()) {
    forms.push_back(Base64("user=" + User + "\x01" + "auth=Bearer " + Token + "\x01\x01"));
    forms.push_back(Token);
  }
  return forms;
}

// One block of a message file's body as it is copied or sent: few system calls, and little
// memory beside the file.
constexpr size_t kMessageBlock = 1 << 20;

// The ready-made message file, open from the reading of its header block to the end of its
// body. Only the header block is read before the connection; the body is read a block at a time
// as it is sent, so a large message is never held whole.
class MessageFile {
 public:
  explicit MessageFile(const std::string& FileName)
      : name_(FileName), file_(OpenInput(FileName, "message file")) {}

  // Up to Count bytes into Buffer, 0 at the end; a failing read raises EToolError naming the
  // file, also when it fails halfway through the body.
  size_t Read(char* Buffer, size_t Count) {
    return ReadSome(file_, Buffer, Count, name_, "message file");
  }
  // The file's size as fstat tells it now when it is a regular file; nothing for standard input
  // and for a pipe, socket or device, whose end is only known once it is read.
  std::optional<int64_t> RegularFileSize() const {
    struct stat info {};
    if (name_ == "-" || ::fstat(file_.Handle(), &info) != 0 || !S_ISREG(info.st_mode))
      return std::nullopt;
    return info.st_size;
  }
  // The file as the errors name it.
  std::string Shown() const { return name_ == "-" ? "standard input" : ::Shown(name_); }

 private:
  const std::string name_;
  const FileDescriptor file_;
};

// A message sent as it stands: its header block without Bcc fields, then the rest of the file
// byte for byte; the model's lists only carry the envelope for the SMTP client. SaveToStream
// writes the body as it reads it from the file, so it can be written once (standard input
// cannot be read twice).
class TPreparedMessage : public TkvMessage {
 public:
  explicit TPreparedMessage(const std::string& FileName)
      : TkvMessage(nullptr), File(std::make_unique<MessageFile>(FileName)) {}
  void SaveToStream(TStream& Stream) override {
    WriteBytes(Stream, Header);
    WriteBytes(Stream, BodyStartRead());
    CopyRestOfFile(Stream);
  }
  // The bytes of the body that were read with the header block.
  std::string_view BodyStartRead() const { return std::string_view(Start).substr(BodyStart); }

  const std::unique_ptr<MessageFile> File;
  std::string Start;  // the first bytes of the file: its header block and what came with it
  std::string Header;
  size_t BodyStart = 0;  // where the body begins in Start

 private:
  static void WriteBytes(TStream& Stream, std::string_view Bytes) {
    if (!Bytes.empty()) Stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  }
  void CopyRestOfFile(TStream& Stream) {
    const auto block = std::make_unique_for_overwrite<char[]>(kMessageBlock);
    while (size_t got = File->Read(block.get(), kMessageBlock))
      Stream.WriteBuffer(block.get(), static_cast<int64_t>(got));
  }
};

// The message file failed while the data phase sent it: the server holds part of the message,
// which it drops, as the end of the data is never sent.
class EMessageFileCut : public EToolError {
 public:
  using EToolError::EToolError;
};

// A message in a regular file as the data phase reads it, straight from the file: the header
// block to send, the body's start read with it, then the rest of the file a block at a time
// through one reused buffer. Its Size is the file's when the stream is made; the file may
// change while it is sent: the bytes it has grown by are not sent, and a read that fails or an
// end before Size raises EMessageFileCut, so the client never ends a cut message.
class TMessageFileStream : public TStream {
 public:
  // FileSize: the file's size now. A file already shorter than what was read has nothing more to
  // give, and what was read is sent, as the copy into the temporary file would send it.
  TMessageFileStream(TPreparedMessage& Message, int64_t FileSize)
      : file_(*Message.File),
        ready_(Message.Header),
        body_start_(Message.BodyStartRead()),
        file_read_(static_cast<int64_t>(Message.Start.size())),
        file_size_(std::max(FileSize, file_read_)),
        size_(static_cast<int64_t>(ready_.size() + body_start_.size()) + file_size_ - file_read_),
        block_(std::make_unique_for_overwrite<char[]>(kMessageBlock)) {}

  int64_t Read(void* Buffer, int64_t Count) override {
    char* out = static_cast<char*>(Buffer);
    int64_t given = 0;
    while (given < Count && position_ < size_) {
      if (ready_.empty()) ready_ = NextBytes();
      const size_t n = std::min(ready_.size(), static_cast<size_t>(Count - given));
      std::memcpy(out + given, ready_.data(), n);
      ready_.remove_prefix(n);
      given += static_cast<int64_t>(n);
      position_ += static_cast<int64_t>(n);
    }
    return given;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("Stream write error"); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (Offset == 0 && Origin == TSeekOrigin::soCurrent) return position_;
    if (Offset == 0 && Origin == TSeekOrigin::soEnd) return size_;
    // The data phase starts at the start; the file is read once.
    if (Offset == 0 && Origin == TSeekOrigin::soBeginning && position_ == 0) return 0;
    throw EStreamError("The message file can only be sent once, from its start");
  }
  int64_t Size() override { return size_; }

 private:
  // The next bytes to give: the body's start, then the file's next block up to Size.
  std::string_view NextBytes() {
    if (!body_start_.empty()) return std::exchange(body_start_, {});
    size_t got = 0;
    try {
      got = file_.Read(block_.get(), kMessageBlock);
    } catch (const EToolError& error) {
      throw EMessageFileCut(error.Status, error.Message);
    }
    if (got == 0)
      throw EMessageFileCut(EX_NOINPUT, "message file " + file_.Shown() + " ended after " +
                                            std::to_string(file_read_) + " of its " +
                                            std::to_string(file_size_) + " bytes");
    file_read_ += static_cast<int64_t>(got);
    return {block_.get(), std::min(got, static_cast<size_t>(size_ - position_))};
  }

  MessageFile& file_;
  std::string_view ready_;       // what is left of the bytes being given
  std::string_view body_start_;  // the body's start, until it is given
  int64_t file_read_;            // the bytes read from the file so far
  const int64_t file_size_;
  const int64_t size_;
  int64_t position_ = 0;
  const std::unique_ptr<char[]> block_;
};

// True when Line (without its line break) is a header field named Name (RFC 5322 2.2).
bool IsField(std::string_view Line, std::string_view Name) {
  return Line.size() > Name.size() && Line[Name.size()] == ':' &&
         SameText(Line.substr(0, Name.size()), Name);
}

// Splits the header block in the bytes read (its lines up to the first empty one) into Lines,
// and keeps it, less its Bcc fields with their continuation lines, as the header to send: a
// Bcc recipient stays unknown to the others (RFC 5322 3.6.3).
void SplitHeaderBlock(TPreparedMessage& Message, TStrings& Lines) {
  const std::string_view text(Message.Start);
  Lines.Clear();
  Message.Header.clear();
  bool in_bcc = false;
  size_t at = 0;
  std::string_view line;
  for (size_t next = 0; TLineStream::NextLineIn(text, next, line); at = next) {
    // The blank line that ends the header block belongs to the body. A line break found before
    // it is whole: its CR would have taken the LF that starts the blank line.
    if (line.empty()) {
      Message.BodyStart = at;
      return;
    }
    const bool continuation = line[0] == ' ' || line[0] == '\t';
    if (!continuation) in_bcc = IsField(line, "Bcc");
    Lines.Add(std::string(line));
    if (!in_bcc) Message.Header.append(text.substr(at, next - at));
  }
  Message.BodyStart = at;
}

// True once Text holds a whole empty line, the end of the header block. The lines from Scanned
// on are looked at, and Scanned moves past each whole one, so every byte is scanned once however
// many reads the block takes. A line is whole when its break is followed by more bytes, or is
// an LF: a CR at the very end may be the first half of a CR LF.
bool HoldsHeaderEnd(std::string_view Text, size_t& Scanned) {
  size_t next = Scanned;
  std::string_view line;
  while (TLineStream::NextLineIn(Text, next, line)) {
    const size_t line_end = static_cast<size_t>(line.data() - Text.data()) + line.size();
    const bool whole =
        line_end < Text.size() && !(Text[line_end] == '\r' && line_end + 1 == Text.size());
    if (!whole) return false;
    if (line.empty()) return true;
    Scanned = next;
  }
  return false;
}

// Reads the start of Message's file until it holds the whole header block (or the file ends),
// and splits that. The body is not read beyond the block it starts in.
void ReadHeaderBlock(TPreparedMessage& Message, TStrings& Lines) {
  constexpr size_t kHeaderBlock = 64 * 1024;
  std::string& start = Message.Start;
  size_t scanned = 0;
  for (;;) {
    const size_t had = start.size();
    start.resize(had + kHeaderBlock);
    const size_t got = Message.File->Read(start.data() + had, kHeaderBlock);
    start.resize(had + got);
    if (got == 0 || HoldsHeaderEnd(start, scanned)) break;
  }
  SplitHeaderBlock(Message, Lines);
}

void AddAddresses(const TkvAddressList& List, std::vector<std::string>& Addresses) {
  for (int i = 0; i < List.Count(); ++i)
    if (!List.Items(i)->Address.empty()) Addresses.push_back(List.Items(i)->Address.str());
}

// Reads the ready-made message and sets its envelope: the sender from --from or its From
// line, the recipients from --envelope-to or (with -t) its To, Cc and Bcc lines. Everything
// is checked before a connection is made.
void PrepareMessage(const SendOptions& Send, const ComposeOptions& Compose,
                    TPreparedMessage& Message) {
  const std::string shown = Message.File->Shown();
  TStringList lines;
  ReadHeaderBlock(Message, lines);
  TkvMessage headers(nullptr);
  try {
    headers.ReadHeaderFields(lines);
  } catch (const Exception& error) {
    throw EToolError(EX_DATAERR, "cannot read the message in " + shown + ": " + error.Message);
  }
  const std::string sender =
      Compose.From.empty() ? headers.Sender()->Address.str() : AddressPart(Compose.From);
  if (sender.empty())
    throw EToolError(EX_DATAERR, "the message in " + shown +
                                     " has no From address; name the sender with --from");
  Message.Sender()->Address = sender;

  std::vector<std::string> recipients = Send.EnvelopeTo;
  if (Send.ReadRecipients) {
    AddAddresses(*headers.Recipients(), recipients);
    AddAddresses(*headers.CC(), recipients);
    AddAddresses(*headers.BCC(), recipients);
    if (recipients.empty())
      throw EToolError(EX_DATAERR,
                       "the message in " + shown + " has no recipient in To, Cc or Bcc");
  }
  for (const std::string& address : recipients) {
    auto item = std::make_unique<TkvMailAddress>();
    item->Address = address;
    Message.Recipients()->AddItem(item.release());
  }
}

// The addresses the client sends RCPT TO for, in its order.
std::vector<std::string> EnvelopeRecipients(TkvMessage& Message, const SendOptions& Send) {
  if (!Send.EnvelopeTo.empty() && Send.MessageFile.empty()) return Send.EnvelopeTo;
  std::vector<std::string> addresses;
  for (const TkvAddressList* list : {Message.Recipients(), Message.CC(), Message.BCC()})
    for (int i = 0; i < list->Count(); ++i) addresses.push_back(list->Items(i)->Address.str());
  return addresses;
}

// A one-line bar on standard error, redrawn when the percentage changes.
class ProgressBar {
 public:
  explicit ProgressBar(bool forced) : forced_(forced) {}
  ~ProgressBar() {
    if (drawn_) std::fputc('\n', stderr);
  }
  void Update(int32_t percent, int32_t transferred) {
    if (percent == 0 && transferred == 0) return;  // the closing event of the transfer
    if (!forced_ && !drawn_ && (percent <= 0 || transferred / percent * 100 < kLargeMessage))
      return;
    if (drawn_ && percent == last_percent_) return;
    last_percent_ = percent;
    drawn_ = true;
    int filled = percent / 5;
    std::fprintf(stderr, "\rsending [%.*s%.*s] %3d%% %d bytes", filled, "####################",
                 20 - filled, "                    ", percent, transferred);
    std::fflush(stderr);
  }

 private:
  bool forced_;
  bool drawn_ = false;
  int32_t last_percent_ = -1;
};

// The SMTP client as the tool uses it: it follows the steps of the conversation, so that an
// error can name the one that failed, and once the server has accepted the message, a failing
// QUIT is only a warning: a script that retries on failure must never deliver twice.
class TToolSMTP : public TkvSMTP {
 public:
  TToolSMTP(const TkvMessage& Message, std::vector<std::string> Recipients, bool Verbose)
      : TkvSMTP(nullptr),
        Steps(Message.Sender()->Address.str(), std::move(Recipients)),
        verbose_(Verbose) {}

  void Login() override {
    Steps.Connecting();
    TkvSMTP::Login();
    Steps.LoggedIn();
  }
  void Logout() override {
    if (!Accepted) {
      // The clean-up after a failure: the error that made the send fail, and its step, are
      // what the user needs; a connection already gone must not hide them.
      Steps.Freeze();
      try {
        TkvSMTP::Logout();
      } catch (const Exception&) {
      }
      return;
    }
    Steps.Quitting();
    try {
      TkvSMTP::Logout();
    } catch (const Exception& error) {
      QuitFailure = error.Message;
    }
  }
  int32_t GetReplyCode(const std::string& Line) override {
    const int32_t code = TkvSMTP::GetReplyCode(Line);
    // The client reads the extension lines of an EHLO reply a second time, once the reply is
    // whole: those are no new lines from the server.
    if (rereading_ < reply_.size() && Line == reply_[rereading_]) {
      ++rereading_;
      return code;
    }
    if (reply_starts_) reply_.clear();
    reply_.push_back(Line);
    rereading_ = std::string::npos;
    if (verbose_) {
      if (reply_starts_) PrintCommand();
      std::fprintf(stderr, "S: %s\n", Printable(Masked(Line)).c_str());
    }
    reply_starts_ = !(Line.size() > 3 && Line[3] == '-');
    if (reply_starts_) rereading_ = 1;  // the first line names the server, not an extension
    Steps.Sent(LastCommand());
    Steps.Replied(Line, code);
    return code;
  }

  // What must never be printed, masked in every line shown.
  std::vector<std::string> Secrets;

  SmtpSteps Steps;
  bool Accepted = false;
  std::string QuitFailure;  // why QUIT failed after the message was accepted

 protected:
  // A message in a regular file is sent straight from it; standard input and the other files,
  // whose size is not known before their end, go through the temporary file.
  std::unique_ptr<TStream> NewMessageStream() override {
    if (auto* prepared = dynamic_cast<TPreparedMessage*>(MailMessage()))
      if (const std::optional<int64_t> size = prepared->File->RegularFileSize()) {
        auto stream = std::make_unique<TMessageFileStream>(*prepared, *size);
        file_stream_ = stream.get();
        return stream;
      }
    file_stream_ = nullptr;
    return TkvSMTP::NewMessageStream();
  }
  // The file's stream already gives the whole text.
  void WriteMessageText(TStream& Stream) override {
    if (&Stream != file_stream_) TkvSMTP::WriteMessageText(Stream);
  }

 private:
  TStream* file_stream_ = nullptr;  // the message file's stream, while it is the one sent

  std::string Masked(std::string Line) const {
    for (const std::string& secret : Secrets)
      for (size_t at = Line.find(secret); at != std::string::npos; at = Line.find(secret, at + 3))
        Line.replace(at, secret.size(), "***");
    return Line;
  }
  // The C: line of the command the reply that starts now answers; what AUTH sends after its
  // method name is shown as ***.
  void PrintCommand() {
    const std::string& command = LastCommand();
    if (command.empty()) return;  // the greeting
    std::string shown = command;
    if (command.starts_with("AUTH ")) {
      if (command == printed_)
        shown = "***";
      else if (command != "AUTH LOGIN")
        shown += " ***";
    }
    printed_ = command;
    std::fprintf(stderr, "C: %s\n", Printable(shown).c_str());
  }

  bool verbose_;
  bool reply_starts_ = true;              // the next line read is the first of a reply
  std::vector<std::string> reply_;        // the lines of the last reply
  size_t rereading_ = std::string::npos;  // the index in reply_ a second reading is at
  std::string printed_;                   // the last command shown
};

// The exit status for a failure of the conversation.
int StatusOf(const std::exception& Error, const SmtpSteps& Steps) {
  if (const auto* tool = dynamic_cast<const EToolError*>(&Error)) return tool->Status;
  if (dynamic_cast<const EServerError*>(&Error) != nullptr)
    return ReplyStatus(Steps.LastReplyCode());
  if (const auto* socket = dynamic_cast<const ESocketError*>(&Error))
    return SocketErrorStatus(socket->Message);
  if (dynamic_cast<const EMessageError*>(&Error) != nullptr) return EX_DATAERR;
  if (dynamic_cast<const ETimedOutError*>(&Error) != nullptr) return EX_TEMPFAIL;
  return EX_SOFTWARE;
}

// Reads the command line; raises EToolError for a wrong one. False when --help or --version
// has been answered.
bool ParseArguments(const std::vector<std::string>& Args, SendOptions& Send,
                    ComposeOptions& Compose) {
  // getopt_long takes "--password VALUE" as an abbreviation of --password-file, and the error
  // about a missing file would then show the password: such words are refused, unread.
  for (const std::string& arg : Args) {
    if (arg == "--") break;
    const std::string name = arg.substr(0, arg.find('='));
    if (name.size() > 3 && name != "--password-file" &&
        std::string_view("--password-file").starts_with(name))
      throw UsageError("unknown option " + Shown(name) +
                       " (the password is read from --password-file, KVMAIL_PASSWORD or "
                       "~/.netrc)");
  }
  const OptionParser parser = SendParser();
  CommandLine line = parser.Parse(Args, [&](int Id, const std::string& Value) {
    if (ApplyComposeOption(Id, Value, Compose))
      Send.ComposeGiven.insert(Id);
    else
      ApplySendOption(Id, Value, Send);
  });
  if (line.HelpAsked) {
    std::printf("%s%s\n%s", kUsage, parser.Help().c_str(), ExitStatusHelp("send").c_str());
    return false;
  }
  if (line.VersionAsked) {
    std::printf("%s\n", VersionText().c_str());
    return false;
  }
  if (!line.Operands.empty())
    throw UsageError("unexpected argument " + Shown(line.Operands[0]) +
                     " (see kvmail send --help)");
  CheckSendOptions(Send, Compose);
  Send.Progress = !Send.Quiet && (Send.ProgressForced || isatty(STDERR_FILENO));
  return true;
}

// The message to send, read and checked in full before any connection.
std::unique_ptr<TkvMessage> MakeMessage(const SendOptions& Send, const ComposeOptions& Compose) {
  if (Send.MessageFile.empty()) {
    auto message = std::make_unique<TkvMessage>(nullptr);
    BuildMessage(Compose, *message);
    message->Validate();
    return message;
  }
  auto message = std::make_unique<TPreparedMessage>(Send.MessageFile);
  PrepareMessage(Send, Compose, *message);
  message->Validate();
  return message;
}

int RunSend(const std::vector<std::string>& Args) {
  SendOptions send;
  ComposeOptions compose;
  std::unique_ptr<TkvMessage> message;
  std::string password;
  std::string token;
  try {
    if (!ParseArguments(Args, send, compose)) return 0;
    message = MakeMessage(send, compose);
    ReadCredentials(send, password, token);
    if (!send.CACert.empty() && access(send.CACert.c_str(), R_OK) != 0)
      throw EToolError(EX_NOINPUT, "cannot read the CA file " + Shown(send.CACert));
  } catch (const EToolError& error) {
    PrintError(error.Message);
    return error.Status;
  } catch (const std::exception& error) {
    PrintError(error.what());
    return EX_DATAERR;
  }

  if (send.Security == smImplicitTLS && !send.PortGiven) send.Port = "465";
  const std::string server = ServerText(send.Host, send.Port);
  TToolSMTP smtp(*message, EnvelopeRecipients(*message, send), send.Verbose);
  try {
    smtp.OnMailSent = [&smtp](TObject*) { smtp.Accepted = true; };
    smtp.SetWinsockLoaded(true);
    smtp.Server = server;
    smtp.Security = send.Security;
    smtp.CAFile = send.CACert;
    smtp.UserName = send.User;
    smtp.Password = password;
    smtp.OAuth2Token = token;
    smtp.Secrets = SecretForms(send.User, password, token);
    smtp.Counter->TimeOut = send.TimeOut;
    smtp.SetMailMessage(message.get());
    if (!send.EnvelopeTo.empty() && send.MessageFile.empty())
      for (const std::string& address : send.EnvelopeTo) smtp.EnvelopeRecipients->Add(address);
    smtp.OnAddressRejected = [&smtp](TObject*, const std::string& address, const std::string&,
                                     bool&) { smtp.Steps.RecipientRefused(address); };
    ProgressBar bar(send.ProgressForced);
    if (send.Progress)
      smtp.OnProgress = [&bar](TObject*, int32_t percent, int32_t transferred) {
        bar.Update(percent, transferred);
      };
    smtp.Send();
  } catch (const EMessageFileCut& error) {
    // The message file failed while DATA sent it: the same status as when it cannot be read at
    // all, the server and the step named as for every failure of the conversation.
    PrintError(server + ": DATA: " + error.Message + "; the message was not sent");
    return error.Status;
  } catch (const EToolError& error) {
    // A message file that is no regular one (standard input, a pipe) failed while it was copied
    // for the transfer, before MAIL FROM: the same error as when it cannot be read at all.
    PrintError(error.Message);
    return error.Status;
  } catch (const EReadError& error) {
    // A file of the message (an attachment) failed or changed while the message was written,
    // which is before MAIL FROM: no step of the conversation failed, and nothing was sent.
    PrintError(error.Message + "; the message was not sent");
    return EX_NOINPUT;
  } catch (const std::exception& error) {
    if (!smtp.Accepted) {
      PrintError(server + ": " + smtp.Steps.Describe(error));
      return StatusOf(error, smtp.Steps);
    }
    smtp.QuitFailure = error.what();
  }
  if (!smtp.QuitFailure.empty())
    PrintError(server + ": warning: the message was accepted, but " + smtp.Steps.Name() +
               " failed: " + smtp.QuitFailure);
  if (!send.Quiet && isatty(STDOUT_FILENO)) std::printf("message accepted\n");
  return 0;
}

}  // namespace

KV_COMMAND(send, "send", "send a mail message, built from options or ready-made, over SMTP",
           RunSend);

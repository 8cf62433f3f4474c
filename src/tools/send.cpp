// kvmail send: delivers a mail message, built from options or ready-made in a file, to an SMTP
// server with the SMTP client component; exits 0 when the server accepted the message, and
// otherwise with a status that tells a script whether trying again can help.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/streams.h"
#include "classlib/sysutils.h"
#include "common/exceptions.h"
#include "mail/client/kvsmtp.h"
#include "mail/model/kvmsg.h"
#include "mime/decoder.h"
#include "tools/commands.h"
#include "tools/compose.h"
#include "tools/exitcodes.h"
#include "tools/options.h"
#include "tools/smtpsteps.h"

namespace {

const char kUsage[] =
    "usage: kvmail send --server HOST[:PORT] --from ADDR --to ADDR [OPTIONS]\n"
    "       kvmail send --server HOST[:PORT] --message FILE (--envelope-to ADDR... | -t)\n"
    "\n"
    "Builds a mail message, or takes a ready-made one with --message, and sends it over SMTP\n"
    "(HELO, MAIL FROM, RCPT TO, DATA, QUIT). Exits 0 when the server accepted the message.\n"
    "An error names the server, the step that failed and the server's reply.\n"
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
};

OptionParser SendParser() {
  std::vector<CommandOption> options = {
      {kServer, "server", 0, "HOST[:PORT]", "the SMTP server (port 25 unless given)"},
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
      {kVerbose, "verbose", 'v', nullptr, "show every line the server sends on standard error"},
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
  // The compose options given, by id: with --message only --from may be among them.
  std::set<int> ComposeGiven;
};

void PrintError(const std::string& Text) {
  std::fprintf(stderr, "kvmail send: %s\n", Printable(Text).c_str());
}

// "HOST" or "HOST:PORT"; the port must be a number from 1 to 65535.
void ReadServer(const std::string& Value, SendOptions& Send) {
  const size_t colon = Value.rfind(':');
  Send.Host = Value.substr(0, colon);
  if (Send.Host.empty()) throw UsageError("option --server needs a host name, not " + Shown(Value));
  if (colon == std::string::npos) return;
  const std::string port = Value.substr(colon + 1);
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
  }
}

// The combinations that make no sense; each is a usage error.
void CheckSendOptions(const SendOptions& Send, const ComposeOptions& Compose) {
  if (Send.Host.empty()) throw UsageError("option --server is required (see kvmail send --help)");
  if (Send.Quiet && Send.Verbose)
    throw UsageError("options --quiet and --verbose cannot be used together");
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

// A message sent as it stands: its text is given, and the model's lists only carry the
// envelope for the SMTP client.
class TPreparedMessage : public TkvMessage {
 public:
  using TkvMessage::TkvMessage;
  void SaveToStream(TStream& Stream) override {
    if (!Text.empty()) Stream.WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
  }
  std::string Text;
};

// True when Line (without its line break) is a header field named Name (RFC 5322 2.2).
bool IsField(std::string_view Line, std::string_view Name) {
  return Line.size() > Name.size() && Line[Name.size()] == ':' &&
         SameText(std::string(Line.substr(0, Name.size())), std::string(Name));
}

// The message text without its Bcc fields (with their continuation lines): a Bcc recipient
// stays unknown to the others (RFC 5322 3.6.3). The body is left as it is.
std::string WithoutBcc(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  bool in_bcc = false;
  size_t at = 0;
  while (at < Text.size()) {
    size_t end = Text.find('\n', at);
    end = end == std::string_view::npos ? Text.size() : end + 1;
    std::string_view line = Text.substr(at, end - at);
    std::string_view bare = line.substr(0, line.find_first_of("\r\n"));
    if (bare.empty()) break;  // the blank line that ends the header block
    const bool continuation = bare[0] == ' ' || bare[0] == '\t';
    if (!continuation) in_bcc = IsField(bare, "Bcc");
    if (!in_bcc) out.append(line);
    at = end;
  }
  out.append(Text.substr(at));
  return out;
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
  TMemoryStream text;
  LoadDataFile(Send.MessageFile, "message file", text);
  const std::string shown = Send.MessageFile == "-" ? "standard input" : Shown(Send.MessageFile);
  TkvMessage headers(nullptr);
  try {
    TkvMessageDecoder decoder(text);
    decoder.Message = &headers;
    decoder.Decode();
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
  Message.Text = WithoutBcc(std::string_view(text.Memory(), static_cast<size_t>(text.Size())));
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
    if (verbose_) std::fprintf(stderr, "kvmail send: < %s\n", Printable(Line).c_str());
    Steps.Replied(Line, code);
    return code;
  }

  SmtpSteps Steps;
  bool Accepted = false;
  std::string QuitFailure;  // why QUIT failed after the message was accepted

 private:
  bool verbose_;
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
  auto message = std::make_unique<TPreparedMessage>(nullptr);
  PrepareMessage(Send, Compose, *message);
  message->Validate();
  return message;
}

int RunSend(const std::vector<std::string>& Args) {
  SendOptions send;
  ComposeOptions compose;
  std::unique_ptr<TkvMessage> message;
  try {
    if (!ParseArguments(Args, send, compose)) return 0;
    message = MakeMessage(send, compose);
  } catch (const EToolError& error) {
    PrintError(error.Message);
    return error.Status;
  } catch (const std::exception& error) {
    PrintError(error.what());
    return EX_DATAERR;
  }

  const std::string server = send.Host + ":" + send.Port;
  TToolSMTP smtp(*message, EnvelopeRecipients(*message, send), send.Verbose);
  try {
    smtp.OnMailSent = [&smtp](TObject*) { smtp.Accepted = true; };
    smtp.SetWinsockLoaded(true);
    smtp.Server = server;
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

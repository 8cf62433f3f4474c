// kvmail send: builds a mail message from options and delivers it to an SMTP server with the
// SMTP client component; exits 0 only when the server accepted the message.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "classlib/sysutils.h"
#include "mail/client/kvsmtp.h"
#include "mail/model/kvmsg.h"
#include "tools/commands.h"
#include "tools/compose.h"

namespace {

const char kUsage[] =
    "usage: kvmail send --server HOST[:PORT] --from ADDR --to ADDR [OPTIONS]\n"
    "\n"
    "Builds a mail message and sends it over SMTP (HELO, MAIL FROM, RCPT TO, DATA, QUIT).\n"
    "Exits 0 only when the server accepted the message.\n"
    "\n"
    "  --server HOST[:PORT]   the SMTP server (port 25 unless given)\n"
    "  --timeout SECONDS      limit of each network wait (default 60)\n"
    "  --envelope-to ADDR     send the message to exactly these addresses (repeatable)\n"
    "                         instead of its To, Cc and Bcc\n"
    "  --progress             show a progress bar on standard error\n"
    "  --quiet                print nothing but errors\n"
    "  --help                 show this text\n"
    "\n";

// The progress bar is drawn for messages larger than this unless it is forced.
constexpr int32_t kLargeMessage = 1 << 20;

struct SendOptions {
  std::string Server;
  int32_t TimeOut = 60;
  std::vector<std::string> EnvelopeTo;
  bool Progress = false;
  bool ProgressForced = false;
  bool Quiet = false;
};

int Fail(const std::string& text, int status) {
  std::fprintf(stderr, "kvmail send: %s\n", text.c_str());
  return status;
}

// Takes a value option "--name VALUE" or "--name=VALUE".
bool TakeValue(const std::vector<std::string>& args, size_t& index, const std::string& name,
               std::string& value) {
  const std::string& arg = args[index];
  if (arg == name) {
    if (index + 1 >= args.size()) throw EComposeError("option " + name + " needs a value");
    value = args[++index];
    return true;
  }
  if (arg.rfind(name + "=", 0) == 0) {
    value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

// Reads the command line; returns -1 to go on, or the exit status (help, usage errors).
int ParseArguments(const std::vector<std::string>& args, SendOptions& send, ComposeOptions& compose) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (args[i] == "--help" || args[i] == "-h") {
      std::printf("%s%s", kUsage, kComposeOptionsHelp);
      return 0;
    }
    if (TakeComposeOption(args, i, compose)) continue;
    if (TakeValue(args, i, "--server", value)) {
      send.Server = value;
    } else if (TakeValue(args, i, "--timeout", value)) {
      std::optional<int32_t> seconds = TryStrToInt(value);
      if (!seconds || *seconds <= 0) throw EComposeError("--timeout needs a number of seconds, not '" + value + "'");
      send.TimeOut = *seconds;
    } else if (TakeValue(args, i, "--envelope-to", value)) {
      send.EnvelopeTo.push_back(value);
    } else if (args[i] == "--progress") {
      send.ProgressForced = true;
    } else if (args[i] == "--quiet") {
      send.Quiet = true;
    } else if (args[i].starts_with("-") && args[i] != "-") {
      return Fail("unknown option '" + args[i] + "' (see kvmail send --help)", 2);
    } else {
      return Fail("unexpected argument '" + args[i] + "' (see kvmail send --help)", 2);
    }
  }
  if (send.Server.empty()) return Fail("--server is required (see kvmail send --help)", 2);
  send.Progress = !send.Quiet && (send.ProgressForced || isatty(STDERR_FILENO));
  return -1;
}

// The SMTP client as the tool uses it: when a send has failed, the closing QUIT is still
// tried, but its own failure (a connection that is already gone) does not hide the error that
// made the send fail, so the user reads the cause.
class TToolSMTP : public TkvSMTP {
 public:
  using TkvSMTP::TkvSMTP;
  void Logout() override {
    if (Accepted) {
      TkvSMTP::Logout();
      return;
    }
    try {
      TkvSMTP::Logout();
    } catch (const Exception&) {
      // the first failure is what Send raises
    }
  }
  bool Accepted = false;
};

// A one-line bar on standard error, redrawn when the percentage changes.
class ProgressBar {
 public:
  explicit ProgressBar(bool forced) : forced_(forced) {}
  ~ProgressBar() {
    if (drawn_) std::fputc('\n', stderr);
  }
  void Update(int32_t percent, int32_t transferred) {
    if (percent == 0 && transferred == 0) return;  // the closing event of the transfer
    if (!forced_ && !drawn_ && (percent <= 0 || transferred / percent * 100 < kLargeMessage)) return;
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

int RunSend(const std::vector<std::string>& args) {
  SendOptions send;
  ComposeOptions compose;
  try {
    int status = ParseArguments(args, send, compose);
    if (status >= 0) return status;
  } catch (const EComposeError& error) {
    return Fail(error.Message, 2);
  }

  try {
    TkvMessage message(nullptr);
    BuildMessage(compose, message);
    TToolSMTP smtp(nullptr);
    smtp.OnMailSent = [&smtp](TObject*) { smtp.Accepted = true; };
    smtp.SetWinsockLoaded(true);
    smtp.Server = send.Server;
    smtp.Counter->TimeOut = send.TimeOut;
    smtp.SetMailMessage(&message);
    for (const std::string& address : send.EnvelopeTo) smtp.EnvelopeRecipients->Add(address);
    smtp.OnAddressRejected = [](TObject*, const std::string& address, const std::string& reply, bool&) {
      std::fprintf(stderr, "kvmail send: recipient <%s> refused: %s\n", address.c_str(), reply.c_str());
    };
    ProgressBar bar(send.ProgressForced);
    if (send.Progress)
      smtp.OnProgress = [&bar](TObject*, int32_t percent, int32_t transferred) { bar.Update(percent, transferred); };
    smtp.Send();
  } catch (const std::exception& error) {
    return Fail(error.what(), 1);
  }
  if (!send.Quiet && isatty(STDOUT_FILENO)) std::printf("message accepted\n");
  return 0;
}

}  // namespace

KV_COMMAND(send, "send", "build a mail message from options and send it over SMTP", RunSend);

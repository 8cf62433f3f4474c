// A program of another project with functions of its own named as the library's stand-ins
// are, Sleep and Trim, with the signatures the library's have. The program's calls reach its
// own, and the library keeps its own: a header value it reads is still trimmed, the library's
// Sleep still is its own, and a send to a server that never answers still ends by time-out.
#include <kvmail/classlib/streams.h>
#include <kvmail/classlib/stringlist.h>
#include <kvmail/classlib/sysutils.h>
#include <kvmail/common/exceptions.h>
#include <kvmail/mail/client/kvsmtp.h>
#include <kvmail/mail/model/kvmsg.h>
#include <kvmail/mail/model/kvmsgcls.h>
#include <kvmail/os/windows.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

int own_sleep_calls = 0;
int own_trim_calls = 0;

}  // namespace

// The program's own, at global scope as a program of its own has them: Sleep counts and does
// not sleep, Trim counts and brackets the text it keeps whole.
void Sleep([[maybe_unused]] unsigned milliseconds) {
  ++own_sleep_calls;
}

std::string Trim(std::string_view text) {
  ++own_trim_calls;
  return "[" + std::string(text) + "]";
}

namespace {

int failures = 0;

void Check(bool holds, const std::string& what) {
  if (holds) return;
  std::fprintf(stderr, "own_names_consumer: %s\n", what.c_str());
  ++failures;
}

// A socket on 127.0.0.1 that takes connections into its backlog and never says a word.
class SilentServer {
 public:
  SilentServer() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  const int fd_;
  int port_ = 0;
};

void CheckTheProgramsOwnNames() {
  Sleep(5);
  Check(own_sleep_calls == 1, "the program's Sleep was not the one it called");
  Check(Trim("  padded  ") == "[  padded  ]", "the program's Trim was not the one it called");
  Check(own_trim_calls == 1,
        "the program's Trim was called " + std::to_string(own_trim_calls) + " times for one call");
}

void CheckTheLibraryTrimsItsHeaderValues() {
  Check(kvcl::Trim("  padded  ") == "padded", "kvcl::Trim does not trim");
  TkvMessage message(nullptr);
  message.Sender()->Address = "consumer@example.com";
  message.Recipients()->Add("lead@example.com", "");
  message.Subject = "Own names";
  message.Body()->Add("Composed by a program with its own Sleep and Trim.");
  TMemoryStream encoded;
  message.SaveToStream(encoded);
  TStringList lines;
  lines.SetText(encoded.DataString());
  const std::string subject = GetHeaderValue(lines, "Subject");
  Check(subject == "Own names", "the library read the subject as '" + subject + "'");
  Check(own_trim_calls == 1, "the library called the program's Trim");
  kvwin::Sleep(1);
  Check(own_sleep_calls == 1, "kvwin::Sleep called the program's Sleep");
}

void CheckTheLibraryTimesOut() {
  SilentServer server;
  TkvMessage message(nullptr);
  message.Sender()->Address = "consumer@example.com";
  message.Recipients()->Add("lead@example.com", "");
  message.Subject = "Never sent";
  TkvSMTP smtp(nullptr);
  smtp.SetWinsockLoaded(true);
  smtp.Server = server.Address();
  smtp.Counter->TimeOut = 1;
  smtp.SetMailMessage(&message);
  std::string error = "no exception";
  try {
    smtp.Send();
  } catch (const ETimedOutError& timed_out) {
    error = timed_out.Message;
  }
  Check(error == "Operation timed out", "a silent server gave '" + error + "', not a time-out");
  Check(own_sleep_calls == 1, "the library called the program's Sleep");
}

}  // namespace

int main() {
  try {
    CheckTheProgramsOwnNames();
    CheckTheLibraryTrimsItsHeaderValues();
    CheckTheLibraryTimesOut();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "own_names_consumer: %s\n", error.what());
    return 1;
  }
  if (failures != 0) return 1;
  std::printf("the program's Sleep and Trim and the library's own all hold\n");
  return 0;
}

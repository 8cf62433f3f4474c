// The reply reader of the socket component over a real loopback connection within this
// process: a peer writes the fuzzed bytes and closes, and the component reads replies until the
// bytes are used up. Every line arrives in order, whole up to 1024 bytes and without its line
// end, and each reply returns the code of its first line and ends where RFC 5321 4.2.1 ends it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classlib/sysutils.h"
#include "common/exceptions.h"
#include "common/messagetable.h"
#include "fuzzsupport.h"
#include "net/qnsocket.h"

using namespace kvcl;

namespace {

constexpr size_t kLineLimit = 1024;  // the part of a longer line that is kept

// The component with a hook on every line it completes (ReadLine asks each for its code).
class ObservedSocket : public TqnSocket {
 public:
  using TqnSocket::TqnSocket;
  int32_t GetReplyCode(const std::string& Line) override {
    if (OnLine) OnLine(Line);
    return TqnSocket::GetReplyCode(Line);
  }
  int32_t CodeOf(const std::string& Line) { return TqnSocket::GetReplyCode(Line); }
  std::function<void(const std::string&)> OnLine;
};

// The lines the component must hand out: each up to its LF, its first 1024 bytes, without the
// CR and LF at its end. Tail is what follows the last LF.
struct ExpectedLines {
  std::vector<std::string> Lines;
  std::string Tail;
};

ExpectedLines SplitLines(const std::string& bytes) {
  ExpectedLines expected;
  size_t start = 0;
  for (size_t lf = bytes.find('\n'); lf != std::string::npos; lf = bytes.find('\n', start)) {
    std::string line = bytes.substr(start, std::min(lf + 1 - start, kLineLimit));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    expected.Lines.push_back(std::move(line));
    start = lf + 1;
  }
  expected.Tail = bytes.substr(start);
  return expected;
}

// "250-" opens a multi-line reply; the line "250 " closes it (RFC 5321 4.2.1).
bool OpensReply(const std::string& line, int32_t code) {
  return code > 0 && Pos("-", line) == 4;
}
bool ClosesReply(const std::string& line, int32_t line_code, int32_t code) {
  return line_code == code && Pos(" ", line) == 4;
}

class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 4) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      fuzz::Fail("cannot listen on the loopback interface");
    port_ = ntohs(address.sin_port);
  }
  std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
  // The peer of the connection the component has made; it is queued, so this does not wait.
  int Accept() const { return accept(fd_, nullptr, nullptr); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

Listener* TheListener = nullptr;

// Reads replies until the expected lines are used up; next counts the lines completed. A reply
// that wants more lines than the peer sent ends with the time-out the component documents,
// forced at once by the hook.
void ReadReplies(ObservedSocket& socket, const ExpectedLines& expected, size_t& next) {
  const std::vector<std::string>& lines = expected.Lines;
  bool force_time_out_after_last = false;
  socket.OnLine = [&](const std::string& line) {
    fuzz::Require(next < lines.size(), "a line the peer never sent", line);
    fuzz::Require(line == lines[next], "a line differs from what the peer sent", line);
    ++next;
    if (next == lines.size() && force_time_out_after_last) socket.Counter->Expired = true;
  };
  while (next < lines.size() || !expected.Tail.empty()) {
    if (next == lines.size()) {  // only the cut last line is left: the close ends it
      fuzz::Require(socket.ReadReply() == -1 && socket.LastReply.empty(),
                    "a line cut by the close gave a reply", expected.Tail);
      return;
    }
    const size_t first = next;
    const int32_t code = socket.CodeOf(lines[first]);
    size_t last = first;
    bool runs_out = false;
    if (OpensReply(lines[first], code)) {
      do {
        ++last;
      } while (last < lines.size() && !ClosesReply(lines[last], socket.CodeOf(lines[last]), code));
      runs_out = last == lines.size();
    }
    // Nothing follows the last line: a reply that wants more would wait for the time-out.
    force_time_out_after_last = runs_out && expected.Tail.empty();
    const int32_t result = socket.ReadReply();
    fuzz::Require(!force_time_out_after_last, "a reply ended without its closing line",
                  lines[first]);
    fuzz::Require(result == code, "the reply's code is not its first line's", lines[first]);
    if (runs_out) {
      fuzz::Require(next == lines.size() && socket.LastReply.empty(),
                    "a reply cut by the close left a line", lines[first]);
      return;
    }
    fuzz::Require(next == last + 1, "a reply ended at another line", lines[first]);
    fuzz::Require(socket.LastReply == lines[last], "LastReply is not the reply's last line",
                  socket.LastReply);
  }
}

// The server's close may also end a read that finds no line end, with the error that says so,
// once every line has been read (the component then knows that nothing more will come).
void ReadAllReplies(ObservedSocket& socket, const ExpectedLines& expected) {
  size_t next = 0;  // the next line the component must complete
  try {
    ReadReplies(socket, expected, next);
  } catch (const ESocketError& error) {
    fuzz::Require(error.Message == MessageTextOrEmpty(SConnectionClosed),
                  "a socket error other than the close", error.Message);
    fuzz::Require(next == expected.Lines.size(), "the close error came before the last line",
                  error.Message);
  }
}

void Converse(const std::string& bytes) {
  auto socket = std::make_unique<ObservedSocket>(nullptr);
  socket->SetWinsockLoaded(true);
  socket->Counter->TimeOut = 1;
  socket->Server = TheListener->Server();
  socket->ResetState();
  socket->Open();
  socket->ConnectSocket();
  const int peer = TheListener->Accept();
  fuzz::Require(peer >= 0, "the connection did not arrive");
  const bool sent = write(peer, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(peer);
  fuzz::Require(sent, "the peer could not send the case");
  // ETimedOutError: a reply that wanted lines the peer never sent (see ReadReplies).
  fuzz::RunCase<ETimedOutError>([&] { ReadAllReplies(*socket, SplitLines(bytes)); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateTempDir();
  setenv("KV_MODULE_DIR", KV_FUZZ_MODULE_DIR, 0);  // where the Winsock provider module lies
  TheListener = new Listener;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz::RunCase<>([&] { Converse(bytes); });
  fuzz::RequireNothingLeftOnDisk();
  return 0;
}

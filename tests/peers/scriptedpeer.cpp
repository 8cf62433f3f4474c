// The scripted test peer: a listening socket on 127.0.0.1, one thread that plays the script,
// and poll() on every wait so that Stop ends it at once.
#include "peers/scriptedpeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace kvtest {

namespace {

// Returns 0 to 15, or -1 for a character that is no hexadecimal digit; Unescape relies on the
// negative value to refuse a bad escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns the escapes of a script line into bytes. An unknown escape throws, while a single
// backslash at the very end has nothing to escape and stays as it is.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    switch (next) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x': {
        // Each digit is looked at only if it lies inside the text, so a short "\x4" is refused
        // instead of read past its end. For "\x41" the digits 4 and 1 give 4 * 16 + 1 = 65, "A".
        int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0) throw std::invalid_argument("bad \\x escape in: " + text);
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        throw std::invalid_argument(std::string("unknown escape \\") + next);
    }
  }
  return out;
}

long ParseNumber(const std::string& word, const std::string& line) {
  char* end = nullptr;
  long value = std::strtol(word.c_str(), &end, 10);
  // An empty word needs its own test: strtol leaves end at the terminating zero there, as it does
  // after a good number. The test of *end refuses words such as "12a".
  if (word.empty() || *end != '\0' || value < 0)
    throw std::invalid_argument("bad number in: " + line);
  return value;
}

// Makes received bytes fit for an error message: a tab becomes \x09. The loop variable is unsigned
// so that a byte such as 0xE9 prints as \xE9 and not sign-extended. The limit of 200 counts
// characters after escaping.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    }
  }
  return out.size() > 200 ? out.substr(0, 200) + "..." : out;
}

// Removes at most one "\n" and then one "\r", so lines ended by "\n" alone work too, and a further
// "\r" stays in the text.
std::string StripLineEnd(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

// Checks the whole script before anything is played: an unknown command, a bad number or stray
// text throws std::invalid_argument. Blank lines and lines whose first visible character is "#"
// are skipped.
std::vector<ScriptedPeer::Command> ScriptedPeer::Parse(const std::string& script) {
  std::vector<Command> commands;
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line = line.substr(start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Command command;
    size_t blank = line.find(' ');
    command.name = line.substr(0, blank);
    // Only the first blank separates the name from the rest; further blanks, also trailing ones,
    // belong to the text.
    std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    const std::string& name = command.name;
    if (name == "send" || name == "reply" || name == "expect" || name == "read-until") {
      command.text = Unescape(rest);
    } else if (name == "slow" || name == "fill") {
      // The number comes first and the text follows the next blank: "slow 50 a b" has the number
      // 50 and the text "a b".
      size_t space = rest.find(' ');
      if (space == std::string::npos) throw std::invalid_argument("missing text in: " + line);
      command.number = ParseNumber(rest.substr(0, space), line);
      command.text = Unescape(rest.substr(space + 1));
    } else if (name == "sleep" || name == "read-bytes" || name == "rcvbuf") {
      command.number = ParseNumber(rest, line);
    } else if (name == "read-line" || name == "hold" || name == "shutdown-write" ||
               name == "close" || name == "reset" || name == "accept") {
      if (!rest.empty()) throw std::invalid_argument("unexpected text in: " + line);
    } else {
      throw std::invalid_argument("unknown command: " + line);
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

// Parses the script before opening any descriptor, so a bad script throws with nothing to release.
// Later failures close both descriptors by hand, since the destructor does not run for an object
// whose constructor threw.
ScriptedPeer::ScriptedPeer(const std::string& script, Loopback where)
    : commands_(Parse(script)), ipv6_(where == Loopback::kIPv6) {
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listen_fd_ = ::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (stop_fd_ < 0 || listen_fd_ < 0) {
    if (stop_fd_ >= 0) close(stop_fd_);
    if (listen_fd_ >= 0) close(listen_fd_);
    throw std::runtime_error("peer: no socket");
  }
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The buffer size has to be set on the listening socket before listen, because accepted
  // connections inherit it. With several rcvbuf commands the last one wins.
  for (const Command& command : commands_) {
    if (command.name != "rcvbuf") continue;
    int size = static_cast<int>(command.number);
    setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  // Port 0: a free port.
  sockaddr_storage address{};
  socklen_t size;
  if (ipv6_) {
    auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_addr = in6addr_loopback;
    size = sizeof ipv6;
  } else {
    auto& ipv4 = reinterpret_cast<sockaddr_in&>(address);
    ipv4.sin_family = AF_INET;
    ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof ipv4;
  }
  // The tests run in order and stop at the first failure, so errno belongs to the call that
  // failed. getsockname overwrites address with the port the system chose.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listen_fd_, 8) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::string reason = std::strerror(errno);
    close(listen_fd_);
    close(stop_fd_);
    throw std::runtime_error("peer: cannot listen: " + reason);
  }
  // The port sits at the same place in both families' addresses.
  port_ = ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
  // Started last, because Run uses the descriptors and the commands at once.
  thread_ = std::thread([this] { Run(); });
}

// Tries a bind to ::1 on a free port, which also finds out a system that has IPv6 sockets but no
// IPv6 loopback address.
bool ScriptedPeer::CanListenOnIPv6() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// The thread must have ended before the descriptors close, or it could still be polling them.
ScriptedPeer::~ScriptedPeer() {
  Stop();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
}

// An IPv6 address needs brackets to keep its colons apart from the one before the port.
std::string ScriptedPeer::Address() const {
  return (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
}

// Wakes the script thread from whatever poll it is in and waits for it to end. Once the thread is
// joined, a further call does nothing. It must not be called from the script thread, which cannot
// join itself.
void ScriptedPeer::Stop() {
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  // The counter is not read back, so stop_fd_ stays readable and each later poll in the script
  // thread sees the stop as well.
  ssize_t ignored = write(stop_fd_, &one, sizeof one);
  (void)ignored;
  thread_.join();
}

// Returns false when the time runs out first. True means only that the script thread has finished;
// whether the script matched is told by Errors().
bool ScriptedPeer::WaitDone(int timeout_ms) {
  std::unique_lock<std::mutex> guard(lock_);
  return done_changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                [this] { return done_; });
}

// Returns a copy made under the lock, as the next two methods do, so the caller can look at it
// while the script goes on.
std::vector<std::string> ScriptedPeer::Errors() const {
  std::lock_guard<std::mutex> guard(lock_);
  return errors_;
}

std::vector<std::string> ScriptedPeer::Lines() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}

std::string ScriptedPeer::Received() const {
  std::lock_guard<std::mutex> guard(lock_);
  return received_;
}

int ScriptedPeer::Connections() const {
  std::lock_guard<std::mutex> guard(lock_);
  return connections_;
}

// Takes the lock itself, so callers must not hold it: a std::mutex cannot be locked twice by one
// thread.
void ScriptedPeer::AddError(const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  errors_.push_back(text);
}

// Body of the script thread. A command that returns false ends the script and goes straight to
// closing; after a complete script the connection is first drained until the client closes it.
void ScriptedPeer::Run() {
  bool playing = Accept();
  for (size_t i = 0; playing && i < commands_.size(); ++i) playing = Play(commands_[i]);
  if (playing) {
    // The script is over: read whatever comes until the client closes.
    while (connection_fd_ >= 0 && ReceiveMore()) pending_.clear();
  }
  CloseConnection();
  // done_ is set after the connection is closed, so whoever returns from WaitDone with true finds
  // the exchange finished.
  std::lock_guard<std::mutex> guard(lock_);
  done_ = true;
  done_changed_.notify_all();
}

// Waits for the next client without a time limit; returns false on a stop or a failing poll.
bool ScriptedPeer::Accept() {
  pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    // The stop is looked at before the listening socket, so it wins when both are ready.
    if (fds[0].revents != 0) return false;
    if (fds[1].revents == 0) continue;
    // The client may be gone between poll and accept4; as the listening socket does not block,
    // that fails at once and the loop waits again. The new connection does not block either, so
    // its waits go through poll, where a stop can end them.
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    connection_fd_ = fd;
    // Bytes left over from an earlier connection must not be read as part of the new one.
    pending_.clear();
    std::lock_guard<std::mutex> guard(lock_);
    ++connections_;
    return true;
  }
}

// Setting the descriptor to -1 makes a second call harmless and is how Play and Run recognise a
// closed connection.
void ScriptedPeer::CloseConnection() {
  if (connection_fd_ >= 0) close(connection_fd_);
  connection_fd_ = -1;
}

// Plays one command. False ends the script: the connection failed, a stop came, or the command
// cannot be played.
bool ScriptedPeer::Play(const Command& command) {
  const std::string& name = command.name;
  if (name == "rcvbuf") return true;  // applied before listening
  if (name == "accept") {
    CloseConnection();
    return Accept();
  }
  // The commands below need a connection, and so does a mere "sleep"; after "close" or "reset" the
  // script can go on only with "accept".
  if (connection_fd_ < 0) {
    AddError("'" + name + "' after the connection was closed");
    return false;
  }
  if (name == "send") return SendBytes(command.text);
  if (name == "reply") return SendBytes(command.text + "\r\n");
  if (name == "slow") {
    // One byte per send with a pause after each, the last included: "slow 50 ab" takes about 100
    // ms.
    for (char c : command.text)
      if (!SendBytes(std::string(1, c)) || !Pause(command.number)) return false;
    return true;
  }
  if (name == "fill") {
    std::string block;
    while (block.size() < 65536 && !command.text.empty()) block += command.text;
    // The block holds whole copies of the text, so each new block continues the pattern correctly.
    // Ten bytes repeated 7000 times make 70000: a block of 65540 bytes goes first, then 4460. An
    // empty text gives a total of 0 and sends nothing.
    size_t total = command.text.size() * static_cast<size_t>(command.number);
    for (size_t sent = 0; sent < total;) {
      size_t part = std::min(block.size(), total - sent);
      if (!SendBytes(block.substr(0, part))) return false;
      sent += part;
    }
    return true;
  }
  if (name == "expect" || name == "read-line") {
    std::string line;
    if (!ReadLine(line)) {
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of + here.
      std::string waited = "a line";
      if (name == "expect") waited.assign("'").append(Printable(command.text)).append("'");
      AddError("the connection ended while waiting for " + waited);
      return false;
    }
    // A wrong line is recorded but does not end the script, so one run can report several
    // mismatches.
    if (name == "expect" && line != command.text)
      AddError("expected '" + Printable(command.text) + "', got '" + Printable(line) + "'");
    return true;
  }
  if (name == "read-until") {
    for (;;) {
      std::string line;
      if (!ReadLine(line)) {
        AddError("the connection ended before '" + Printable(command.text) + "'");
        return false;
      }
      if (line == command.text) return true;
    }
  }
  if (name == "read-bytes") {
    while (pending_.size() < static_cast<size_t>(command.number)) {
      if (!ReceiveMore()) {
        AddError("the connection ended before " + std::to_string(command.number) + " bytes");
        return false;
      }
    }
    // Bytes beyond the wanted number stay in pending_ for the next command.
    pending_.erase(0, static_cast<size_t>(command.number));
    return true;
  }
  if (name == "sleep") return Pause(command.number);
  if (name == "hold") {
    // Without a time limit the pause ends only by a stop or a failing poll, so the script ends
    // here and no error is recorded.
    Pause(-1);
    return false;
  }
  if (name == "shutdown-write") {
    shutdown(connection_fd_, SHUT_WR);
    return true;
  }
  if (name == "close") {
    CloseConnection();
    return true;
  }
  if (name == "reset") {
    linger abort{1, 0};  // closing with a zero linger time sends RST
    setsockopt(connection_fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    CloseConnection();
    return true;
  }
  AddError("unknown command " + name);
  return false;
}

// Sends all the bytes, continuing after partial sends. A full send buffer leads to a poll for
// room. A stop returns false without recording an error.
bool ScriptedPeer::SendBytes(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error code; otherwise SIGPIPE
    // could end the whole test process.
    ssize_t n = ::send(connection_fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      AddError(std::string("send failed: ") + std::strerror(errno));
      return false;
    }
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {connection_fd_, POLLOUT, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[0].revents != 0) return false;
  }
  return true;
}

// Waits for at least one byte and appends what one recv brings to pending_, which commands
// consume, and to received_, which keeps everything for Received(). End of stream, an error and a
// stop all return false.
bool ScriptedPeer::ReceiveMore() {
  for (;;) {
    char buffer[65536];
    ssize_t n = ::recv(connection_fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      pending_.append(buffer, static_cast<size_t>(n));
      // The lock covers received_, which other threads read; pending_ is used here by the script
      // thread alone.
      std::lock_guard<std::mutex> guard(lock_);
      received_.append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno != EAGAIN && errno != EINTR) return false;
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {connection_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[0].revents != 0) return false;
  }
}

// Takes one line from pending_, receiving more until it holds a "\n". With "A\r\nB" pending the
// line is "A" and "B" waits for the next read. An unfinished last line is not delivered when the
// connection ends.
bool ScriptedPeer::ReadLine(std::string& line) {
  size_t end;
  while ((end = pending_.find('\n')) == std::string::npos)
    if (!ReceiveMore()) return false;
  line = StripLineEnd(pending_.substr(0, end + 1));
  pending_.erase(0, end + 1);
  std::lock_guard<std::mutex> guard(lock_);
  lines_.push_back(line);
  return true;
}

// Waits the given time, or without limit for a negative number. True means the time has passed,
// false that a stop or an error cut it short.
bool ScriptedPeer::Pause(long milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int timeout = -1;
    if (milliseconds >= 0) {
      // The rest is computed again in each round, so an interrupted poll does not lengthen the
      // pause. It is held at 0 or more because a negative timeout would make poll wait forever.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<long>(0, left.count()));
    }
    pollfd fds[1] = {{stop_fd_, POLLIN, 0}};
    int ready = poll(fds, 1, timeout);
    if (ready == 0) return true;  // the pause is over
    if (ready > 0 || errno != EINTR) return false;
  }
}

}  // namespace kvtest

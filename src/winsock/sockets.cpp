// Winsock sockets over BSD sockets. Notifications follow Winsock's rules: FD_CONNECT once with
// the connect result, FD_WRITE after connecting and after a send that would block, FD_READ
// when data waits and again after each recv while data remains, FD_CLOSE once. A watch is
// armed only while a notification is owed, so a socket with unread data never keeps the
// event loop awake.
#include "winsock/sockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "winsock/errors.h"
#include "winsock/host.h"

namespace wsock {

namespace {

int Fail(int error) {
  SetLastError(error);
  return WS_SOCKET_ERROR;
}

int FailWithErrno() {
  return Fail(ErrorFromErrno(errno));
}

// Connect failures that Winsock reports through FD_CONNECT rather than from connect itself.
bool IsDeferredConnectError(int error) {
  return error == ECONNREFUSED || error == ENETUNREACH || error == EHOSTUNREACH ||
         error == ETIMEDOUT;
}

// Sends are gathered up to this size before the system gets them: a caller that sends in
// small pieces costs one system call per block rather than one per piece.
constexpr size_t kHoldLimit = 64 * 1024;

// The system's number of a Winsock address family; -1 for one the provider does not have.
int SystemFamily(int af) {
  if (af == WS_AF_INET) return AF_INET;
  if (af == WS_AF_INET6) return AF_INET6;
  return -1;
}

int SystemFlags(int flags) {
  int result = 0;
  if (flags & WS_MSG_OOB) result |= MSG_OOB;
  if (flags & WS_MSG_PEEK) result |= MSG_PEEK;
  return result;
}

}  // namespace

SocketTable::~SocketTable() {
  CloseAll();
  const KvHostServices* host = Host();
  if (block_hook_ != 0 && host != nullptr) host->RemoveBlockHook(block_hook_);
}

SocketTable::Socket* SocketTable::Find(TSocket s) {
  auto it = sockets_.find(s);
  return it == sockets_.end() ? nullptr : &it->second;
}

TSocket SocketTable::Open(int af, int type, int protocol) {
  int system_family = SystemFamily(af);
  if (system_family < 0) return Fail(WSAEAFNOSUPPORT);
  int system_type;
  if (type == WS_SOCK_STREAM)
    system_type = SOCK_STREAM;
  else if (type == WS_SOCK_DGRAM)
    system_type = SOCK_DGRAM;
  else
    return Fail(WSAESOCKTNOSUPPORT);
  int fd = ::socket(system_family, system_type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return FailWithErrno();
  if (type == WS_SOCK_STREAM) {
    // The mail clients write a command and wait for its reply, and end the data with two
    // short writes; with Nagle's algorithm each of those waits for the peer's delayed ACK.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  TSocket handle = next_handle_++;
  Socket& socket = sockets_[handle];
  socket.table = this;
  socket.stream = system_type == SOCK_STREAM;
  socket.family = af;
  socket.fd = fd;
  socket.handle = handle;
  return handle;
}

int SocketTable::Close(TSocket s) {
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  Push(*socket);
  if (!socket->held.empty()) {
    // The system's buffer is full: like Winsock's graceful close, the socket goes on handing
    // over what it holds while the handle is gone.
    socket->closing = true;
    UpdateWatch(*socket);
    closing_.push_back(sockets_.extract(s));
    return 0;
  }
  ReleaseDescriptor(*socket);
  sockets_.erase(s);
  return 0;
}

void SocketTable::FinishClosing(Socket& socket) {
  ReleaseDescriptor(socket);
  closing_.remove_if([&socket](const SocketNode& node) { return &node.mapped() == &socket; });
}

// Closing the descriptor transmits what the system still holds; what this table holds is
// dropped with the socket.
void SocketTable::ReleaseDescriptor(Socket& socket) {
  if (socket.unflushed) --unflushed_count_;
  socket.unflushed = false;
  RemoveWatch(socket);
  ::close(socket.fd);
}

void SocketTable::CloseAll() {
  ForEachSocket([this](Socket& socket) { ReleaseDescriptor(socket); });
  sockets_.clear();
  closing_.clear();
}

int SocketTable::WatchCount() const {
  int count = 0;
  ForEachSocket([&count](const Socket& socket) { count += socket.watch != 0 ? 1 : 0; });
  return count;
}

int SocketTable::HeldBytes() const {
  size_t count = 0;
  ForEachSocket([&count](const Socket& socket) { count += socket.held.size(); });
  return static_cast<int>(count);
}

int SocketTable::AsyncSelect(TSocket s, uintptr_t wnd, uint32_t msg, int32_t events) {
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  if (events != 0 && wnd == 0) return Fail(WSAEINVAL);
  if (!socket->nonblocking) {
    int flags = fcntl(socket->fd, F_GETFL);
    if (flags < 0 || fcntl(socket->fd, F_SETFL, flags | O_NONBLOCK) < 0) return FailWithErrno();
    socket->nonblocking = true;
  }
  socket->wnd = wnd;
  socket->msg = msg;
  socket->events = events;
  // A new selection reports what holds already: readable data, and writability when connected.
  socket->read_armed = true;
  socket->write_armed = socket->connected;
  UpdateWatch(*socket);
  return 0;
}

// The system's socket address for a Winsock one of the socket's own family; false (with the
// last error set) when the caller's address does not fit the socket.
bool SocketTable::SystemAddress(const Socket& socket, const TSockAddr* name, int name_length,
                                sockaddr_storage& system_address, socklen_t& system_length) {
  system_address = {};
  bool ipv6 = socket.family == WS_AF_INET6;
  size_t needed = ipv6 ? sizeof(TSockAddrIn6) : sizeof(TSockAddrIn);
  if (name == nullptr || name_length < static_cast<int>(needed)) {
    SetLastError(WSAEFAULT);
    return false;
  }
  uint16_t family;
  std::memcpy(&family, name, sizeof family);
  if (family != socket.family) {
    SetLastError(WSAEAFNOSUPPORT);
    return false;
  }
  if (ipv6) {
    TSockAddrIn6 address;
    std::memcpy(&address, name, sizeof address);
    auto& out = reinterpret_cast<sockaddr_in6&>(system_address);
    out.sin6_family = AF_INET6;
    out.sin6_port = address.sin6_port;
    out.sin6_flowinfo = address.sin6_flowinfo;
    std::memcpy(&out.sin6_addr, address.sin6_addr, sizeof address.sin6_addr);
    out.sin6_scope_id = address.sin6_scope_id;
    system_length = sizeof out;
  } else {
    TSockAddrIn address;
    std::memcpy(&address, name, sizeof address);
    auto& out = reinterpret_cast<sockaddr_in&>(system_address);
    out.sin_family = AF_INET;
    out.sin_port = address.sin_port;
    out.sin_addr.s_addr = address.sin_addr;
    system_length = sizeof out;
  }
  return true;
}

int SocketTable::Connect(TSocket s, const TSockAddr* name, int name_length) {
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  sockaddr_storage system_address;
  socklen_t system_length = 0;
  if (!SystemAddress(*socket, name, name_length, system_address, system_length))
    return WS_SOCKET_ERROR;
  if (socket->connecting) return Fail(WSAEALREADY);
  if (socket->connected) return Fail(WSAEISCONN);
  int result =
      ::connect(socket->fd, reinterpret_cast<const sockaddr*>(&system_address), system_length);
  int error = result == 0 ? 0 : errno;
  if (!socket->nonblocking) {
    if (error != 0) return Fail(ErrorFromErrno(error));
    socket->connected = true;
    return 0;
  }
  // A non-blocking connect always answers "would block"; its result comes with FD_CONNECT.
  if (error == 0 || error == EINPROGRESS) {
    socket->connecting = true;
    UpdateWatch(*socket);
    return Fail(WSAEWOULDBLOCK);
  }
  if (IsDeferredConnectError(error)) {
    Notify(*socket, FD_CONNECT, ErrorFromErrno(error));
    return Fail(WSAEWOULDBLOCK);
  }
  return Fail(ErrorFromErrno(error));
}

int SocketTable::Receive(TSocket s, char* buffer, int length, int flags) {
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  if (length < 0 || (buffer == nullptr && length > 0)) return Fail(WSAEFAULT);
  if (socket->reset_error != 0) return Fail(socket->reset_error);
  // A stream socket whose connect has not succeeded (still under way, or refused) is not
  // connected, as Winsock answers; Linux would say "broken pipe" after a refusal.
  if (socket->stream && !socket->connected) return Fail(WSAENOTCONN);
  Push(*socket);  // the caller may be waiting for the answer to what is held
  ssize_t n = ::recv(socket->fd, buffer, static_cast<size_t>(length), SystemFlags(flags));
  int error = n < 0 ? errno : 0;
  if (n == 0 && length > 0) {
    // The peer has closed: tell it now rather than at the next turn of the event loop.
    socket->read_armed = false;
    NotifyClose(*socket, 0);
  } else if (n < 0 && error != EAGAIN && error != EINTR) {
    socket->read_armed = false;
    if (error == ECONNRESET) {
      socket->reset_error = WSAECONNRESET;
      NotifyClose(*socket, WSAECONNRESET);
    }
  } else {
    socket->read_armed = true;  // recv re-enables FD_READ
  }
  UpdateWatch(*socket);
  if (n < 0) return Fail(ErrorFromErrno(error));
  return static_cast<int>(n);
}

int SocketTable::Send(TSocket s, const char* buffer, int length, int flags) {
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  if (length < 0 || (buffer == nullptr && length > 0)) return Fail(WSAEFAULT);
  if (socket->reset_error != 0) return Fail(socket->reset_error);
  // A stream socket whose connect has not succeeded (still under way, or refused) is not
  // connected, as Winsock answers; Linux would say "broken pipe" after a refusal.
  if (socket->stream && !socket->connected) return Fail(WSAENOTCONN);
  // With TCP_NODELAY every send would leave as its own segment. Holding the sends and
  // giving them over with MSG_MORE lets the system coalesce a run of them; the host's loop
  // pushes them out before it waits. A module without the host's loop has nothing to push
  // with, so it sends as it is asked, and so does urgent data, after what is held.
  if (!socket->stream || Host() == nullptr)
    return SendNow(*socket, buffer, length, SystemFlags(flags));
  if (flags & WS_MSG_OOB) {
    Push(*socket);
    if (!socket->held.empty()) {
      socket->write_armed = true;
      UpdateWatch(*socket);
      return Fail(WSAEWOULDBLOCK);
    }
    return SendNow(*socket, buffer, length, SystemFlags(flags));
  }
  return Hold(*socket, buffer, length);
}

int SocketTable::SendNow(Socket& socket, const char* buffer, int length, int flags) {
  ssize_t n = ::send(socket.fd, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
  if (n >= 0) {
    if (n > 0 && (flags & MSG_MORE)) MarkUnflushed(socket);
    return static_cast<int>(n);
  }
  int error = errno;
  if (error == EAGAIN) {
    socket.write_armed = true;  // FD_WRITE when sending is possible again
    UpdateWatch(socket);
  } else {
    FailSending(socket, error);
  }
  return Fail(ErrorFromErrno(error));
}

int SocketTable::Hold(Socket& socket, const char* buffer, int length) {
  if (length == 0) return 0;
  size_t count = static_cast<size_t>(length);
  if (socket.held.size() + count > kHoldLimit && !socket.held.empty()) {
    int error = HandOver(socket, MSG_MORE);
    if (error != 0) return Fail(ErrorFromErrno(error));
  }
  // A block as large as the holding buffer gains nothing from a copy.
  if (socket.held.empty() && count >= kHoldLimit) return SendNow(socket, buffer, length, MSG_MORE);
  size_t room = kHoldLimit - socket.held.size();
  if (room == 0) {
    socket.write_armed = true;  // FD_WRITE once the system has taken some of it
    UpdateWatch(socket);
    return Fail(WSAEWOULDBLOCK);
  }
  size_t taken = std::min(room, count);
  socket.held.reserve(kHoldLimit);
  socket.held.insert(socket.held.end(), buffer, buffer + taken);
  MarkUnflushed(socket);
  return static_cast<int>(taken);
}

int SocketTable::HandOver(Socket& socket, int flags) {
  size_t done = 0;
  int error = 0;
  while (done < socket.held.size()) {
    ssize_t n = ::send(socket.fd, socket.held.data() + done, socket.held.size() - done,
                       flags | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN) error = errno;
      break;
    }
  }
  socket.held.erase(socket.held.begin(), socket.held.begin() + static_cast<ptrdiff_t>(done));
  if (error != 0) {
    socket.held.clear();  // a broken connection takes nothing more, as the system's buffer
    FailSending(socket, error);
  }
  return error;
}

void SocketTable::FailSending(Socket& socket, int error) {
  if (error != ECONNRESET && error != EPIPE) return;
  socket.reset_error = WSAECONNRESET;
  if (socket.closing) return;
  NotifyClose(socket, WSAECONNRESET);
  UpdateWatch(socket);
}

void SocketTable::Notify(Socket& socket, int32_t event, int error) {
  if (socket.wnd == 0 || (socket.events & event) == 0) return;
  const KvHostServices* host = Host();
  if (host == nullptr) return;
  Push(socket);  // whatever the notification leads to, held data must not wait on it
  host->PostMessage(socket.wnd, socket.msg, static_cast<uintptr_t>(socket.handle),
                    MakeNotification(static_cast<unsigned>(event), static_cast<unsigned>(error)));
}

void SocketTable::NotifyClose(Socket& socket, int error) {
  if (socket.close_posted) return;
  socket.close_posted = true;
  Notify(socket, FD_CLOSE, error);
}

void SocketTable::UpdateWatch(Socket& socket) {
  const KvHostServices* host = Host();
  if (host == nullptr) return;
  unsigned wanted = socket.push_waits ? POLLOUT : 0;
  if (!socket.closing && socket.wnd != 0 && socket.events != 0) {
    if (socket.connecting) wanted |= POLLOUT;
    if (socket.connected && socket.write_armed && (socket.events & FD_WRITE)) wanted |= POLLOUT;
    if (socket.connected && socket.read_armed && !socket.close_posted &&
        (socket.events & (FD_READ | FD_CLOSE)))
      wanted |= POLLIN;
  }
  if (socket.watch == 0) {
    if (wanted != 0)
      socket.watch = host->AddWatch(socket.fd, wanted, &SocketTable::OnWatch, &socket);
  } else {
    host->SetWatchEvents(socket.watch, wanted);
  }
}

void SocketTable::RemoveWatch(Socket& socket) {
  const KvHostServices* host = Host();
  if (socket.watch != 0 && host != nullptr) host->RemoveWatch(socket.watch);
  socket.watch = 0;
}

void SocketTable::OnWatch(void* context, unsigned revents) {
  Socket& socket = *static_cast<Socket*>(context);
  socket.table->HandleReady(socket, revents);
}

// Every branch that the watch can wake consumes what it was armed for, so a ready descriptor
// never wakes the loop twice for one notification.
void SocketTable::HandleReady(Socket& socket, unsigned revents) {
  const unsigned writable = POLLOUT | POLLERR | POLLHUP;
  const unsigned readable = POLLIN | POLLERR | POLLHUP;
  // A push that found the system's buffer full, or a send that would block: the system
  // takes more of what is held first.
  if ((socket.push_waits || socket.write_armed) && !socket.held.empty() && (revents & writable)) {
    Push(socket);
    if (socket.closing) {
      if (socket.held.empty() || (revents & (POLLERR | POLLHUP))) FinishClosing(socket);
      return;
    }
  }
  if (socket.connecting) {
    if (revents & writable) FinishConnect(socket);
  } else if (socket.connected) {
    if (socket.write_armed && (revents & writable) && socket.held.size() < kHoldLimit) {
      socket.write_armed = false;
      Notify(socket, FD_WRITE, 0);
    }
    if (socket.read_armed && !socket.close_posted && (revents & readable)) CheckReadable(socket);
  }
  UpdateWatch(socket);
}

void SocketTable::FinishConnect(Socket& socket) {
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  socket.connecting = false;
  if (error != 0) {
    Notify(socket, FD_CONNECT, ErrorFromErrno(error));
    return;
  }
  socket.connected = true;
  socket.read_armed = true;
  Notify(socket, FD_CONNECT, 0);
  Notify(socket, FD_WRITE, 0);  // a new connection can send at once
}

void SocketTable::CheckReadable(Socket& socket) {
  char next;
  ssize_t n = ::recv(socket.fd, &next, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) {
    socket.read_armed = false;
    Notify(socket, FD_READ, 0);
  } else if (n == 0) {
    socket.read_armed = false;
    NotifyClose(socket, 0);
  } else if (errno != EAGAIN && errno != EINTR) {
    // Reading the error here clears it in the system, so it is kept for recv and send.
    int error = ErrorFromErrno(errno);
    socket.read_armed = false;
    if (error == WSAECONNRESET) socket.reset_error = error;
    NotifyClose(socket, error);
  }
}

void SocketTable::MarkUnflushed(Socket& socket) {
  if (socket.unflushed) return;
  socket.unflushed = true;
  ++unflushed_count_;
  const KvHostServices* host = Host();
  if (block_hook_ == 0 && host != nullptr) block_hook_ = host->AddBlockHook(&OnBlock, this);
}

// The last send without MSG_MORE transmits everything queued. When nothing is held, setting
// TCP_NODELAY, even when it is set already, makes Linux transmit the queued data at once
// (tcp_push_pending_frames).
void SocketTable::Push(Socket& socket) {
  if (!socket.unflushed) return;
  if (!socket.held.empty()) {
    HandOver(socket, 0);
    if (!socket.unflushed) return;  // it failed, and the notification pushed already
    bool waits = !socket.held.empty();
    if (waits != socket.push_waits) {
      socket.push_waits = waits;
      UpdateWatch(socket);
    }
    if (waits) return;
  } else {
    int one = 1;
    ::setsockopt(socket.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  socket.unflushed = false;
  --unflushed_count_;
}

void SocketTable::PushAll() {
  if (unflushed_count_ == 0) return;
  for (auto& [handle, socket] : sockets_) Push(socket);
  for (auto it = closing_.begin(); it != closing_.end();) {
    Socket& socket = (it++)->mapped();
    Push(socket);
    if (socket.held.empty()) FinishClosing(socket);
  }
}

void SocketTable::OnBlock(void* context) {
  static_cast<SocketTable*>(context)->PushAll();
}

}  // namespace wsock

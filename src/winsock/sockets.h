// The provider's sockets: BSD sockets behind Winsock handles, and WSAAsyncSelect's
// notifications posted from watches in the host's event loop. Used on the GUI thread only.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "winsock/winsock11.h"

namespace wsock {

class SocketTable {
 public:
  SocketTable() = default;
  ~SocketTable();
  SocketTable(const SocketTable&) = delete;
  SocketTable& operator=(const SocketTable&) = delete;

  // The Winsock functions; each sets the last error when it fails.
  TSocket Open(int af, int type, int protocol);
  int Close(TSocket s);
  int AsyncSelect(TSocket s, uintptr_t wnd, uint32_t msg, int32_t events);
  // name is a TSockAddrIn, or a TSockAddrIn6 for a socket of family WS_AF_INET6.
  int Connect(TSocket s, const TSockAddr* name, int name_length);
  int Receive(TSocket s, char* buffer, int length, int flags);
  int Send(TSocket s, const char* buffer, int length, int flags);

  // Closes every socket (the last WSACleanup, unloading).
  void CloseAll();
  int Count() const { return static_cast<int>(sockets_.size()); }
  int WatchCount() const;
  // Bytes that send accepted and the system has not been given yet, closed sockets included.
  int HeldBytes() const;

 private:
  struct Socket {
    SocketTable* table = nullptr;  // the watch's context is the socket itself
    int fd = -1;
    TSocket handle = WS_INVALID_SOCKET;
    bool stream = true;
    int family = WS_AF_INET;  // WS_AF_INET or WS_AF_INET6
    // WSAAsyncSelect: where the notifications go and which ones.
    uintptr_t wnd = 0;
    uint32_t msg = 0;
    int32_t events = 0;
    bool nonblocking = false;  // WSAAsyncSelect makes the socket non-blocking
    int watch = 0;             // the host's watch id, 0 while nothing is watched
    bool connecting = false;   // a non-blocking connect is under way: FD_CONNECT is owed
    bool connected = false;
    bool read_armed = true;     // the next readable data gives FD_READ (recv re-arms it)
    bool write_armed = false;   // writability gives FD_WRITE (a send that would block arms it)
    bool close_posted = false;  // FD_CLOSE comes once
    int reset_error = 0;        // once the peer has reset, recv and send keep failing so
    // Sends are held here and handed to the system in large blocks with MSG_MORE; unflushed
    // says a push is owed (bytes held here, or a partial segment held by the system).
    std::vector<char> held;
    bool unflushed = false;
    bool push_waits = false;  // a push found the system's buffer full: writability resumes it
    bool closing = false;     // closed with bytes held: kept until they are handed over
  };
  using SocketNode = std::map<TSocket, Socket>::node_type;

  Socket* Find(TSocket s);
  static bool SystemAddress(const Socket& socket, const TSockAddr* name, int name_length,
                            sockaddr_storage& system_address, socklen_t& system_length);
  void Notify(Socket& socket, int32_t event, int error);
  void NotifyClose(Socket& socket, int error);
  // The watch follows what the socket still owes: connect, read and close, write.
  void UpdateWatch(Socket& socket);
  void RemoveWatch(Socket& socket);
  static void OnWatch(void* context, unsigned revents);
  void HandleReady(Socket& socket, unsigned revents);
  void FinishConnect(Socket& socket);
  void CheckReadable(Socket& socket);
  int SendNow(Socket& socket, const char* buffer, int length, int flags);
  int Hold(Socket& socket, const char* buffer, int length);
  // Gives the system what is held, as much as it takes; 0, or the errno of a failure.
  int HandOver(Socket& socket, int flags);
  void FailSending(Socket& socket, int error);
  // Sends coalesce until the host's loop is about to wait, or until a notification or a
  // recv could make the caller wait: then what is held is pushed out.
  void MarkUnflushed(Socket& socket);
  void Push(Socket& socket);
  void FinishClosing(Socket& socket);
  void ReleaseDescriptor(Socket& socket);
  // Calls visit for every socket: the open ones, then those closed but still handing over.
  template <class Visit>
  void ForEachSocket(Visit visit) {
    for (auto& [handle, socket] : sockets_) visit(socket);
    for (SocketNode& node : closing_) visit(node.mapped());
  }
  template <class Visit>
  void ForEachSocket(Visit visit) const {
    for (const auto& [handle, socket] : sockets_) visit(socket);
    for (const SocketNode& node : closing_) visit(node.mapped());
  }
  void PushAll();
  static void OnBlock(void* context);

  std::map<TSocket, Socket> sockets_;
  std::list<SocketNode> closing_;  // closed sockets still handing over what they held
  TSocket next_handle_ = 0x100;
  int unflushed_count_ = 0;
  int block_hook_ = 0;  // the host's block hook id, 0 until the first coalesced send
};

}  // namespace wsock

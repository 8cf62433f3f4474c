// The asynchronous lookups: host names through getaddrinfo (IPv4, or every family for the
// address list) or a test table, service
// names through the system's services table. Each lookup runs on a thread of its own
// (winsock/lookupthreads.h); its completion is posted to the provider's hidden window and,
// when that message is dispatched on the GUI thread, the result is written into the caller's
// buffer and the caller's message is sent. A cancelled lookup never touches the caller's
// buffer and sends no message, and nothing waits for its thread: neither a cancel nor the
// provider's unloading is held up by a resolver that does not answer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "winsock/lookupthreads.h"
#include "winsock/winsock11.h"

namespace wsock {

class LookupService {
 public:
  LookupService();  // takes the table of KV_WSOCK_LOOKUPS when it is set
  ~LookupService();
  LookupService(const LookupService&) = delete;
  LookupService& operator=(const LookupService&) = delete;

  // WSAAsyncGetHostByName and WSAAsyncGetServByName: 0 and the last error when the request
  // cannot be started.
  TAsyncHandle StartHost(uintptr_t wnd, uint32_t msg, const char* name, char* buffer, int length);
  // WSAAsyncGetAddrInfo: the same, answered with every IPv4 and IPv6 address.
  TAsyncHandle StartAddressList(uintptr_t wnd, uint32_t msg, const char* name, char* buffer,
                                int length);
  TAsyncHandle StartService(uintptr_t wnd, uint32_t msg, const char* name, const char* proto,
                            char* buffer, int length);
  // WSACancelAsyncRequest: WSAEINVAL when the request has completed or does not exist.
  int Cancel(TAsyncHandle handle);
  // Cancels every pending lookup (the last WSACleanup, unloading).
  void CancelAll();
  int PendingCount() const { return static_cast<int>(pending_.size()); }

  // The test table (winsock11.h, KvSetLookupTable); null returns to the system's resolver.
  int SetTable(const char* text);

 private:
  struct Request {
    uintptr_t wnd = 0;
    uint32_t msg = 0;
    char* buffer = nullptr;
    int length = 0;
    std::shared_ptr<LookupJob> job;
  };
  struct TableEntry {
    bool fails = false;
    uint32_t value = 0;                 // a port
    std::vector<TKvAddress> addresses;  // a host's, in the table's order
    int delay_ms = 0;
  };
  struct Table {
    bool in_use = false;
    std::map<std::string, TableEntry> hosts;  // names in lower case
    std::map<std::string, TableEntry> services;
  };

  TAsyncHandle StartHostLookup(bool all_families, uintptr_t wnd, uint32_t msg, const char* name,
                               char* buffer, int length);
  TAsyncHandle Start(const std::shared_ptr<LookupJob>& job, uintptr_t wnd, uint32_t msg,
                     char* buffer, int length);
  bool EnsureWindow();
  static intptr_t WindowProcedure(void* context, uint32_t msg, uintptr_t wparam, intptr_t lparam);
  void Complete(TAsyncHandle handle);
  static bool ParseTable(const char* text, Table& table);

  std::map<TAsyncHandle, Request> pending_;
  Table table_;
  uintptr_t window_ = 0;
  TAsyncHandle next_handle_ = 1;
};

}  // namespace wsock

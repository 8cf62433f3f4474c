// The threads of the asynchronous lookups. They live in a library of their own that is never
// unloaded (libkv_wsock32_threads.so, linked with -z nodelete), not in the provider module:
// getaddrinfo cannot be interrupted, so a lookup that the caller's time-out abandoned may
// still be inside the system's resolver when the program unloads the provider or exits.
// Nothing waits for such a thread. It returns into code that is still mapped, touches only the
// job it shares, and tells nobody once its job is cancelled.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "winsock/winsock11.h"

#define KV_LOOKUP_THREADS_API __attribute__((visibility("default")))

namespace wsock {

// What a lookup thread shares with the GUI thread: its question, its cancel flag and, once it
// has finished, its answer.
struct LookupJob {
  // The question, set before the thread starts.
  bool is_host = true;
  std::string name;
  std::string proto;
  bool has_proto = false;
  bool all_families = false;  // WSAAsyncGetAddrInfo: every IPv4 and IPv6 address
  bool ask_system = true;     // false: the answer below is already decided (the test table)
  int delay_ms = 0;           // the test table's answer time

  // Once Cancel has returned, the thread posts nothing.
  void Cancel() {
    std::lock_guard<std::mutex> guard(lock);
    cancelled = true;
  }
  // True when the answer below is complete.
  bool Finished() {
    std::lock_guard<std::mutex> guard(lock);
    return finished;
  }

  std::mutex lock;
  bool cancelled = false;  // guarded by lock
  bool finished = false;   // guarded by lock

  // The answer.
  int error = 0;
  std::string official_name;
  std::vector<std::string> aliases;
  std::vector<uint32_t> addresses;       // network byte order
  std::vector<TKvAddress> address_list;  // all_families: in the resolver's order
  uint16_t port = 0;                     // network byte order
  std::string result_proto;
};

// Where a finished lookup posts its completion (the host's PostMessage and its arguments).
struct LookupNotice {
  bool (*post)(uintptr_t wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) = nullptr;
  uintptr_t wnd = 0;
  uint32_t msg = 0;
  uintptr_t wparam = 0;
};

// A new job. It is made here so that whichever side lets go of it last, the thread included,
// frees it with code of this library.
KV_LOOKUP_THREADS_API std::shared_ptr<LookupJob> NewLookupJob();

// Runs the lookup on a detached thread: it waits the job's delay (a cancel does not shorten
// it, as it does not shorten a resolver under way), asks the system when the job says so,
// marks the job finished and, unless it was cancelled, posts the notice. False when no thread
// can be made.
KV_LOOKUP_THREADS_API bool StartLookupThread(const std::shared_ptr<LookupJob>& job,
                                             const LookupNotice& notice);

}  // namespace wsock

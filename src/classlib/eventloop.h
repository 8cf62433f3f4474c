// The event loop behind the message queue: posted messages, repeating timers and
// file-descriptor watches. One implementation waits in poll() (tests, kvmail); the Qt backend
// installs one that runs on Qt's loop. Everything runs on the GUI thread; only Wake (and
// PostMessage, which calls it) may be called from another thread.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

class EventLoop {
 public:
  using WatchId = int;
  using TimerId = int;
  // Watch events, as poll() names them.
  static constexpr unsigned kReadable = 0x1;  // POLLIN
  static constexpr unsigned kWritable = 0x4;  // POLLOUT
  static constexpr unsigned kError = 0x8;     // POLLERR
  static constexpr unsigned kHangUp = 0x10;   // POLLHUP

  virtual ~EventLoop() = default;

  // Dispatches whatever is ready now; never blocks. Called once per byte by some codecs, so
  // with nothing pending it must cost nanoseconds.
  virtual void ProcessReady() = 0;
  // Blocks until something is ready (a posted message, a due timer, a ready watch or a Wake),
  // then dispatches what is ready.
  virtual void WaitAndProcess() = 0;
  // Ends a WaitAndProcess that is blocked; safe from any thread.
  virtual void Wake() = 0;

  // callback(revents) runs on the GUI thread while fd has one of events (level-triggered).
  virtual WatchId AddWatch(int fd, unsigned events, std::function<void(unsigned revents)> callback) = 0;
  virtual void SetWatchEvents(WatchId id, unsigned events) = 0;
  virtual void RemoveWatch(WatchId id) = 0;

  // callback runs every interval_ms milliseconds until removed.
  virtual TimerId AddTimer(int interval_ms, std::function<void()> callback) = 0;
  virtual void RemoveTimer(TimerId id) = 0;

  // hook runs each time the loop is about to block waiting for events, never while it only
  // dispatches what is ready (ProcessReady): the place to flush output held back for
  // coalescing. A hook may add or remove hooks, itself included; one added while hooks run
  // first runs at the next block.
  virtual int AddBlockHook(std::function<void()> hook);
  virtual void RemoveBlockHook(int id);

 protected:
  // Runs the block hooks; a loop calls it right before it blocks.
  void RunBlockHooks();

 private:
  std::map<int, std::function<void()>> block_hooks_;
  int next_block_hook_ = 1;
};

namespace kvcl {

// The loop in use: a poll() loop unless another was installed.
EventLoop& CurrentEventLoop();
// Installs loop as the current one (the Qt backend at start-up); returns the one it replaces.
std::unique_ptr<EventLoop> SetEventLoop(std::unique_ptr<EventLoop> loop);
// A new poll() loop.
std::unique_ptr<EventLoop> NewPollEventLoop();

}  // namespace kvcl

KV_PUBLIC_END

// The poll() event loop and the current-loop switch.
#include "classlib/eventloop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "classlib/messages.h"

using namespace kvcl;

// Waits in poll() for descriptor watches, timers and wake-ups, and keeps the process-wide pointer
// to the loop in use. ProcessReady and WaitAndProcess both dispatch posted messages, then share
// PollOnce and RunDueTimers; only the second may block, and it runs the block hooks first.
// Callbacks may change the tables they are called from, so the code walks copied ids, looks each
// one up again and calls a copy of the function.
int EventLoop::AddBlockHook(std::function<void()> hook) {
  int id = next_block_hook_++;
  block_hooks_[id] = std::move(hook);
  return id;
}

void EventLoop::RemoveBlockHook(int id) { block_hooks_.erase(id); }

void EventLoop::RunBlockHooks() {
  if (block_hooks_.empty()) return;
  // A hook may add or remove hooks: the ones present now run, unless removed meanwhile.
  std::vector<int> ids;
  ids.reserve(block_hooks_.size());
  for (const auto& [id, hook] : block_hooks_) ids.push_back(id);
  for (int id : ids) {
    auto it = block_hooks_.find(id);
    if (it == block_hooks_.end()) continue;
    // The copy keeps the function alive when the hook removes itself while running.
    std::function<void()> hook = it->second;
    hook();
  }
}

namespace {

using Clock = std::chrono::steady_clock;

class PollEventLoop : public EventLoop {
 public:
  PollEventLoop() : wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~PollEventLoop() override {
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  void ProcessReady() override {
    if (PostedMessagesPending()) DispatchPostedMessages();
    // The system is asked about timers and descriptors at most about once a millisecond.
    Clock::time_point now = Clock::now();
    // Messages were dispatched above on every call; only the system calls are rationed.
    // WaitAndProcess sets last_check_ too, so a call right after it does not poll again.
    if (now - last_check_ < std::chrono::milliseconds(1)) return;
    last_check_ = now;
    // The wake counter is not drained here, so a Wake seen now still ends the next poll that would
    // block.
    PollOnce(0);
    RunDueTimers(Clock::now());
  }

  void WaitAndProcess() override {
    if (PostedMessagesPending()) {
      DispatchPostedMessages();
      return;
    }
    int timeout_ms = MillisecondsToNextTimer(Clock::now());
    // Zero means a timer is already due, so nothing will block and the hooks are not run; -1 means
    // no timer, and poll waits without limit.
    if (timeout_ms != 0) {
      RunBlockHooks();
      // A hook may have posted a message or changed the timers.
      timeout_ms = PostedMessagesPending() ? 0 : MillisecondsToNextTimer(Clock::now());
    }
    bool woke = PollOnce(timeout_ms);
    last_check_ = Clock::now();
    // Drained before the messages are dispatched: a Wake that arrives during the dispatch stays in
    // the counter and makes the next poll return at once.
    if (woke) DrainWake();
    if (PostedMessagesPending()) DispatchPostedMessages();
    RunDueTimers(last_check_);
  }

  void Wake() override {
    uint64_t one = 1;
    // Each write adds one to the eventfd counter, so several wakes merge into one. A write refused
    // because the counter is full loses nothing, as the descriptor is readable already.
    ssize_t ignored = write(wake_fd_, &one, sizeof one);
    (void)ignored;
  }

  WatchId AddWatch(int fd, unsigned events, std::function<void(unsigned)> callback) override {
    WatchId id = next_id_++;
    watches_[id] = Watch{fd, events, std::move(callback)};
    return id;
  }

  void SetWatchEvents(WatchId id, unsigned events) override {
    auto it = watches_.find(id);
    if (it != watches_.end()) it->second.events = events;
  }

  void RemoveWatch(WatchId id) override { watches_.erase(id); }

  TimerId AddTimer(int interval_ms, std::function<void()> callback) override {
    TimerId id = next_id_++;
    // At least 1 ms: a timer with interval 0 would always be due and the loop would never block.
    auto interval = std::chrono::milliseconds(std::max(interval_ms, 1));
    timers_[id] = Timer{interval, Clock::now() + interval, std::move(callback)};
    return id;
  }

  void RemoveTimer(TimerId id) override { timers_.erase(id); }

 private:
  struct Watch {
    int fd;
    unsigned events;
    std::function<void(unsigned)> callback;
  };
  struct Timer {
    Clock::duration interval;
    Clock::time_point due;
    std::function<void()> callback;
  };

  // Polls the watches and the wake descriptor; dispatches ready watches. True when woken.
  bool PollOnce(int timeout_ms) {
    std::vector<pollfd> fds;
    std::vector<WatchId> ids;
    fds.reserve(watches_.size() + 1);
    // The wake descriptor takes index 0, so the watch in fds[i] has its id in ids[i - 1].
    fds.push_back(pollfd{wake_fd_, POLLIN, 0});
    for (const auto& [id, watch] : watches_) {
      // A watch with no events is paused: its descriptor is not polled, so errors and hang-ups are
      // not reported either.
      if (watch.events == 0) continue;
      fds.push_back(pollfd{watch.fd, static_cast<short>(watch.events), 0});
      ids.push_back(id);
    }
    int ready = poll(fds.data(), fds.size(), timeout_ms);
    if (ready <= 0) return false;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // A callback may remove or change any watch, this one included.
      auto it = watches_.find(ids[i - 1]);
      if (it == watches_.end()) continue;
      unsigned revents = static_cast<unsigned>(fds[i].revents);
      // Checked against the events wanted now, which an earlier callback may have changed since
      // the poll; errors and hang-ups pass regardless.
      if ((revents & (it->second.events | kError | kHangUp)) == 0) continue;
      std::function<void(unsigned)> callback = it->second.callback;
      callback(revents);
    }
    return fds[0].revents != 0;
  }

  void DrainWake() {
    uint64_t count;
    // The first read returns the whole count and resets it; the next one fails instead of blocking
    // because the descriptor is non-blocking, which ends the loop.
    while (read(wake_fd_, &count, sizeof count) > 0) {
    }
  }

  int MillisecondsToNextTimer(Clock::time_point now) const {
    if (timers_.empty()) return -1;
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [id, timer] : timers_) next = std::min(next, timer.due);
    if (next <= now) return 0;
    // The cast truncates, so one is added to avoid waking before the timer is due: 2.4 ms left
    // gives 3. A wait cut to 60 seconds just ends with no timer due.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    return static_cast<int>(std::min<int64_t>(ms, 60'000));
  }

  void RunDueTimers(Clock::time_point now) {
    std::vector<TimerId> due;
    for (const auto& [id, timer] : timers_)
      if (timer.due <= now) due.push_back(id);
    for (TimerId id : due) {
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;
      // Counted from now, not from the old due time, so missed runs are not made up: a 10 ms timer
      // that is 35 ms late runs once, then 10 ms later.
      it->second.due = now + it->second.interval;
      std::function<void()> callback = it->second.callback;
      callback();
    }
  }

  int wake_fd_;
  int next_id_ = 1;
  Clock::time_point last_check_{};
  std::map<WatchId, Watch> watches_;
  std::map<TimerId, Timer> timers_;
};

std::atomic<EventLoop*>& CurrentSlot() {
  static std::atomic<EventLoop*> slot{nullptr};
  return slot;
}

}  // namespace

std::unique_ptr<EventLoop> kvcl::NewPollEventLoop() {
  return std::make_unique<PollEventLoop>();
}

EventLoop& kvcl::CurrentEventLoop() {
  EventLoop* loop = CurrentSlot().load(std::memory_order_acquire);
  if (loop != nullptr) return *loop;
  // The first use creates the poll loop; it lives until the process ends.
  static EventLoop* default_loop = [] {
    EventLoop* created = NewPollEventLoop().release();
    EventLoop* expected = nullptr;
    // Fills the slot only while it is still empty, so a loop installed in the meantime stays
    // current.
    CurrentSlot().compare_exchange_strong(expected, created);
    return created;
  }();
  (void)default_loop;
  return *CurrentSlot().load(std::memory_order_acquire);
}

std::unique_ptr<EventLoop> kvcl::SetEventLoop(std::unique_ptr<EventLoop> loop) {
  // The slot takes ownership of the new loop and the caller gets the old one, or null when there
  // was none. Watches, timers and hooks stay with the old loop.
  EventLoop* previous = CurrentSlot().exchange(loop.release(), std::memory_order_acq_rel);
  return std::unique_ptr<EventLoop>(previous);
}

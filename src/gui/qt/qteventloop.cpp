// The class library's event loop on Qt.
#include "gui/qt/qteventloop.h"

#include <poll.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <map>
#include <vector>

#include "classlib/application.h"
#include "classlib/messages.h"

using namespace kvcl;

namespace {

using Clock = std::chrono::steady_clock;

// Our loop calls that are running Qt right now, by the Qt loop level each started at. An
// exception raised by a callback Qt runs directly below one of them is carried over Qt's
// frames and raised again there.
struct Frames {
  std::vector<int> levels;
  std::exception_ptr pending;
};

Frames& GuiFrames() {
  static Frames frames;
  return frames;
}

int QtLoopLevel() {
  return QThread::currentThread()->loopLevel();
}

// Runs Qt's processEvents as one of our frames; raises what a callback left.
void ProcessQtEvents(QEventLoop::ProcessEventsFlags flags) {
  Frames& frames = GuiFrames();
  frames.levels.push_back(QtLoopLevel());
  QCoreApplication::processEvents(flags);
  frames.levels.pop_back();
  if (frames.pending) {
    std::exception_ptr pending = frames.pending;
    frames.pending = nullptr;
    std::rethrow_exception(pending);
  }
}

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class QtEventLoop;

// Receives the wake-up event on the GUI thread and dispatches the posted messages.
class Waker : public QObject {
 public:
  explicit Waker(std::atomic<bool>& wake_pending) : wake_pending_(wake_pending) {}
  bool event(QEvent* e) override {
    if (e->type() != kWakeEvent) return QObject::event(e);
    wake_pending_.store(false, std::memory_order_release);
    RunGuarded([] { DispatchPostedMessages(); });
    return true;
  }

 private:
  std::atomic<bool>& wake_pending_;
};

class QtEventLoop : public EventLoop {
 public:
  QtEventLoop() : waker_(std::make_unique<Waker>(wake_pending_)) {
    // Qt's dispatcher says when it is about to wait, in our WaitAndProcess and in Qt's own
    // loops (exec, modal dialogs) alike: the block hooks run there.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher != nullptr) {
      QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, waker_.get(),
                       [this] { RunGuarded([this] { RunBlockHooks(); }); });
      hooks_follow_dispatcher_ = true;
    }
  }
  ~QtEventLoop() override {
    watches_.clear();
    timers_.clear();
    Bury();
  }

  void ProcessReady() override {
    if (PostedMessagesPending()) DispatchPostedMessages();
    // Qt is asked at most about once a millisecond, so a caller that pumps once per byte
    // pays only for the two cheap tests above.
    if ((++calls_since_check_ & 15) != 0) return;
    Clock::time_point now = Clock::now();
    if (now - last_check_ < std::chrono::milliseconds(1)) return;
    last_check_ = now;
    ProcessQtEvents(QEventLoop::AllEvents);
    Bury();
  }

  void WaitAndProcess() override {
    if (PostedMessagesPending()) {
      DispatchPostedMessages();
      return;
    }
    if (!hooks_follow_dispatcher_) RunBlockHooks();
    ProcessQtEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    last_check_ = Clock::now();
    if (PostedMessagesPending()) DispatchPostedMessages();
    Bury();
  }

  void Wake() override {
    // One wake-up event at a time is enough: it dispatches everything queued by then.
    if (!wake_pending_.exchange(true, std::memory_order_acq_rel))
      QCoreApplication::postEvent(waker_.get(), new QEvent(kWakeEvent));
  }

  WatchId AddWatch(int fd, unsigned events, std::function<void(unsigned)> callback) override {
    WatchId id = next_id_++;
    auto watch = std::make_unique<Watch>();
    watch->fd = fd;
    watch->events = events;
    watch->callback = std::move(callback);
    watch->read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    watch->write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    for (QSocketNotifier* notifier : {watch->read.get(), watch->write.get()})
      QObject::connect(notifier, &QSocketNotifier::activated, [this, id] { WatchActive(id); });
    Enable(*watch);
    watches_[id] = std::move(watch);
    return id;
  }

  void SetWatchEvents(WatchId id, unsigned events) override {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    it->second->events = events;
    Enable(*it->second);
  }

  void RemoveWatch(WatchId id) override {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    // The notifier may be the one whose signal is running: it is deleted once no callback
    // is on the stack.
    it->second->read->setEnabled(false);
    it->second->write->setEnabled(false);
    buried_watches_.push_back(std::move(it->second));
    watches_.erase(it);
  }

  TimerId AddTimer(int interval_ms, std::function<void()> callback) override {
    TimerId id = next_id_++;
    auto timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(std::max(interval_ms, 1));
    auto shared = std::make_shared<std::function<void()>>(std::move(callback));
    QObject::connect(timer.get(), &QTimer::timeout, [this, shared] {
      ++depth_;
      RunGuarded(*shared);
      --depth_;
    });
    timer->start();
    timers_[id] = std::move(timer);
    return id;
  }

  void RemoveTimer(TimerId id) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    buried_timers_.push_back(std::move(it->second));
    timers_.erase(it);
  }

 private:
  struct Watch {
    int fd = -1;
    unsigned events = 0;
    std::function<void(unsigned)> callback;
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
  };

  static void Enable(Watch& watch) {
    watch.read->setEnabled((watch.events & kReadable) != 0);
    watch.write->setEnabled((watch.events & kWritable) != 0);
  }

  // A notifier fired: ask poll() what the descriptor has, as the poll loop reports it.
  void WatchActive(WatchId id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    Watch& watch = *it->second;
    pollfd entry{watch.fd, static_cast<short>(watch.events), 0};
    if (poll(&entry, 1, 0) <= 0) return;
    unsigned revents = static_cast<unsigned>(entry.revents);
    if ((revents & (watch.events | kError | kHangUp)) == 0) return;
    std::function<void(unsigned)> callback = watch.callback;
    ++depth_;
    RunGuarded([&] { callback(revents); });
    --depth_;
  }

  // Deletes removed notifiers and timers once none of their callbacks runs.
  void Bury() {
    if (depth_ != 0) return;
    buried_watches_.clear();
    buried_timers_.clear();
  }

  std::atomic<bool> wake_pending_{false};
  std::unique_ptr<Waker> waker_;
  int next_id_ = 1;
  int depth_ = 0;
  bool hooks_follow_dispatcher_ = false;  // aboutToBlock runs the block hooks
  unsigned calls_since_check_ = 0;
  Clock::time_point last_check_{};
  std::map<WatchId, std::unique_ptr<Watch>> watches_;
  std::map<TimerId, std::unique_ptr<QTimer>> timers_;
  std::vector<std::unique_ptr<Watch>> buried_watches_;
  std::vector<std::unique_ptr<QTimer>> buried_timers_;
};

}  // namespace

std::unique_ptr<EventLoop> NewQtEventLoop() {
  return std::make_unique<QtEventLoop>();
}

void RunGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    Frames& frames = GuiFrames();
    bool ours_below = !frames.levels.empty() && frames.levels.back() == QtLoopLevel();
    if (ours_below && !frames.pending) {
      frames.pending = std::current_exception();
      return;
    }
    try {
      throw;
    } catch (const std::exception& e) {
      ApplicationInstance()->ShowException(e);
    } catch (...) {
      ApplicationInstance()->ShowException(Exception("Unknown exception"));
    }
  }
}

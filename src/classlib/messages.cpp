// Hidden windows and the posted-message queue.
#include "classlib/messages.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "classlib/eventloop.h"

using namespace kvcl;
using namespace kvwin;

namespace {

// Gives code window handles without a window system: a handle is a key into a table of window
// procedures, which SendMessage calls at once and PostMessage reaches through a queue. Posting
// raises kvPostedMessagesPending and wakes the event loop; DispatchPostedMessages then takes
// messages in order and looks up each window again. Table and queue have separate locks, and
// neither is held here while a procedure runs, so a handler may post, send or destroy windows.
struct PostedMessage {
  HWND wnd;
  TMessage message;
};

struct WindowTable {
  std::mutex lock;  // guards windows for IsWindow/PostMessage from other threads
  // Shared, so a procedure found under the lock survives its own call even when the handler
  // deallocates the window.
  std::unordered_map<HWND, std::shared_ptr<TWndMethod>> windows;
  HWND next_handle = 0x100;
};

WindowTable& Windows() {
  static WindowTable* table = new WindowTable;  // outlives every static destructor
  return *table;
}

struct Queue {
  std::mutex lock;
  std::deque<PostedMessage> messages;
};

Queue& PostQueue() {
  static Queue* queue = new Queue;
  return *queue;
}

std::shared_ptr<TWndMethod> FindWindowMethod(HWND wnd) {
  WindowTable& table = Windows();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.windows.find(wnd);
  return it == table.windows.end() ? nullptr : it->second;
}

}  // namespace

std::atomic<bool> kvcl::kvPostedMessagesPending{false};

HWND kvcl::AllocateHWnd(TWndMethod method) {
  WindowTable& table = Windows();
  std::lock_guard<std::mutex> guard(table.lock);
  HWND wnd = table.next_handle++;
  table.windows[wnd] = std::make_shared<TWndMethod>(std::move(method));
  return wnd;
}

void kvcl::DeallocateHWnd(HWND wnd) {
  // Declared before guard and so destroyed after it: a captured object's destructor may use the
  // table without deadlocking.
  std::shared_ptr<TWndMethod> method;  // released outside the lock
  WindowTable& table = Windows();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.windows.find(wnd);
  if (it == table.windows.end()) return;
  method = std::move(it->second);
  table.windows.erase(it);
}

bool kvwin::IsWindow(HWND wnd) {
  return FindWindowMethod(wnd) != nullptr;
}

bool kvwin::PostMessage(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (wnd == 0 || !IsWindow(wnd)) return false;
  Queue& queue = PostQueue();
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.messages.push_back(PostedMessage{wnd, TMessage{msg, wparam, lparam, 0}});
    // Set under the queue's lock, so a dispatch running in parallel cannot overwrite it with an
    // outdated false.
    kvPostedMessagesPending.store(true, std::memory_order_release);
  }
  CurrentEventLoop().Wake();
  return true;
}

LRESULT kvwin::SendMessage(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<TWndMethod> method = FindWindowMethod(wnd);
  if (!method || !*method) return 0;
  TMessage message{msg, wparam, lparam, 0};
  (*method)(message);
  return message.Result;
}

LRESULT kvwin::DefWindowProcA(HWND, UINT, WPARAM, LPARAM) {
  return 0;
}

UINT kvwin::RegisterWindowMessageA(const char* name) {
  static std::mutex lock;
  static std::map<std::string, UINT> numbers;
  std::lock_guard<std::mutex> guard(lock);
  auto [it, inserted] = numbers.emplace(name ? name : "", 0);
  // The size already counts the new entry: the first name gets 0xC000, the second 0xC001. Null
  // shares the number of "".
  if (inserted) it->second = static_cast<UINT>(0xC000 + numbers.size() - 1);
  return it->second;
}

int kvcl::DispatchPostedMessages() {
  Queue& queue = PostQueue();
  size_t count;
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    count = queue.messages.size();
  }
  int dispatched = 0;
  // Only what was queued on entry: a handler that posts again is served by the next pass.
  for (size_t i = 0; i < count; ++i) {
    PostedMessage next;
    {
      std::lock_guard<std::mutex> guard(queue.lock);
      // A nested dispatch from a handler may have taken messages counted above.
      if (queue.messages.empty()) break;
      next = queue.messages.front();
      queue.messages.pop_front();
      kvPostedMessagesPending.store(!queue.messages.empty(), std::memory_order_relaxed);
    }
    // A window destroyed since the post is not found; its message is dropped and not counted.
    std::shared_ptr<TWndMethod> method = FindWindowMethod(next.wnd);
    if (method && *method) {
      (*method)(next.message);
      ++dispatched;
    }
  }
  return dispatched;
}

// Window messages without windows: a hidden window is a number with a window procedure;
// messages are posted to a queue (from any thread) or sent (dispatched at once). The event
// loop (classlib/eventloop.h) dispatches the queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

using HWND = uintptr_t;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;

struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

using TWndMethod = std::function<void(TMessage& Message)>;

namespace kvcl {

// A new hidden window whose messages go to method; never 0.
HWND AllocateHWnd(TWndMethod method);
// Destroys the window; messages still queued for it are dropped.
void DeallocateHWnd(HWND wnd);

}  // namespace kvcl

namespace kvwin {

bool IsWindow(HWND wnd);

// Queues a message and wakes the event loop; safe from any thread. False for 0 or a window
// that does not exist.
bool PostMessage(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Dispatches the message to the window procedure now and returns its result (GUI thread).
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam);
// The system's default window procedure: every message it gets is answered with 0.
LRESULT DefWindowProcA(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam);
// A process-wide message number for name, from 0xC000 up; the same name gives the same number.
UINT RegisterWindowMessageA(const char* name);

}  // namespace kvwin

namespace kvcl {

// For event loops: true when messages are queued (a cheap relaxed read).
extern std::atomic<bool> kvPostedMessagesPending;
inline bool PostedMessagesPending() { return kvPostedMessagesPending.load(std::memory_order_relaxed); }
// Dispatches the messages queued now (not those that their handlers post). Returns how many.
int DispatchPostedMessages();

}  // namespace kvcl

KV_PUBLIC_END

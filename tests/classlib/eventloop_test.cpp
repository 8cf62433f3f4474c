// The message queue and the event loop: hidden windows, posted and sent messages, timers,
// waking a blocked wait from another thread, and the application's pumping.
#include "classlib/eventloop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "classlib/application.h"
#include "classlib/messages.h"
#include "classlib/timer.h"

using namespace kvcl;
using namespace kvwin;

namespace {
using Clock = std::chrono::steady_clock;
}

TEST(Messages, PostedMessagesArriveInOrderAtTheirWindow) {
  std::vector<UINT> seen;
  HWND wnd = AllocateHWnd([&seen](TMessage& m) { seen.push_back(m.Msg); });
  ASSERT_NE(wnd, 0u);
  EXPECT_TRUE(PostMessage(wnd, WM_USER + 1, 0, 0));
  EXPECT_TRUE(PostMessage(wnd, WM_USER + 2, 0, 0));
  // Posting only queues; the handler does not run until messages are pumped.
  EXPECT_TRUE(seen.empty());
  Application->ProcessMessages();
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  DeallocateHWnd(wnd);
  // Once the window is gone its handle is refused, and PostMessage reports that by returning
  // false.
  EXPECT_FALSE(PostMessage(wnd, WM_USER, 0, 0));
}

// The message is queued while the window still exists, so deallocation itself has to keep it from
// reaching the handler.
TEST(Messages, DeallocatedWindowDropsQueuedMessages) {
  int count = 0;
  HWND wnd = AllocateHWnd([&count](TMessage&) { ++count; });
  PostMessage(wnd, WM_USER, 0, 0);
  DeallocateHWnd(wnd);
  Application->ProcessMessages();
  EXPECT_EQ(count, 0);
}

TEST(Messages, SendDispatchesAtOnceAndReturnsTheResult) {
  // The handler answers through m.Result, which SendMessage returns: 2 + 3 gives 5.
  HWND wnd = AllocateHWnd([](TMessage& m) { m.Result = static_cast<LRESULT>(m.WParam + m.LParam); });
  EXPECT_EQ(SendMessage(wnd, WM_USER, 2, 3), 5);
  DeallocateHWnd(wnd);
  EXPECT_EQ(DefWindowProcA(wnd, WM_USER, 0, 0), 0);
}

TEST(Messages, RegisteredNumbersAreStable) {
  UINT a = RegisterWindowMessageA("RASDIALEVENT");
  UINT b = RegisterWindowMessageA("SOMETHING ELSE");
  // Windows hands out registered message numbers from 0xC000 up, clear of the WM_USER range, and
  // the same string gets the same number again.
  EXPECT_GE(a, 0xC000u);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterWindowMessageA("RASDIALEVENT"), a);
}

TEST(EventLoop, PostFromAnotherThreadWakesHandleMessage) {
  bool arrived = false;
  HWND wnd = AllocateHWnd([&arrived](TMessage&) { arrived = true; });
  // The 50 ms pause lets the main thread get into its blocking wait first, so the post has to wake
  // it and is not simply found in the queue.
  std::thread poster([wnd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PostMessage(wnd, WM_USER, 0, 0);
  });
  Clock::time_point start = Clock::now();
  while (!arrived) Application->HandleMessage();
  poster.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  DeallocateHWnd(wnd);
}

TEST(EventLoop, TimerTicksWhileMessagesAreHandled) {
  TTimer timer(nullptr);
  EXPECT_EQ(timer.Interval(), 1000u);
  timer.SetInterval(20);
  int ticks = 0;
  timer.OnTimer = [&ticks](TObject*) { ++ticks; };
  while (ticks < 3) Application->HandleMessage();
  timer.SetEnabled(false);
  // Exactly 3 holds only if one HandleMessage call delivers at most one tick, since the loop
  // checks the count after every call.
  EXPECT_EQ(ticks, 3);
}

TEST(EventLoop, WatchReportsAReadableDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  unsigned got = 0;
  EventLoop& loop = CurrentEventLoop();
  EventLoop::WatchId id = loop.AddWatch(fds[0], EventLoop::kReadable, [&got](unsigned revents) { got = revents; });
  // One byte in the pipe makes the read end readable, and it stays so because nobody reads it.
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  while (got == 0) Application->HandleMessage();
  // Tests the bit, not equality, as other event bits may be reported along with it.
  EXPECT_TRUE(got & EventLoop::kReadable);
  // The watch goes before the descriptor is closed, so the loop never polls a number that is
  // closed or reused.
  loop.RemoveWatch(id);
  close(fds[0]);
  close(fds[1]);
}

TEST(EventLoop, TerminateEndsRun) {
  TApplication app(nullptr);
  // A separate application object runs its own loop over the same queue.
  HWND stopper = AllocateHWnd([&app](TMessage&) { app.Terminate(); });
  // Posted before Run, because Run does not return until the handler has called Terminate from
  // inside it.
  PostMessage(stopper, WM_USER, 0, 0);
  app.Run();
  EXPECT_TRUE(app.Terminated());
  DeallocateHWnd(stopper);
}

TEST(BlockHooks, RunBeforeAWaitBlocksNotWhileDispatchingWhatIsReady) {
  EventLoop& loop = CurrentEventLoop();
  std::vector<std::string> order;
  int id = loop.AddBlockHook([&order] { order.push_back("hook"); });
  HWND wnd = AllocateHWnd([&order](TMessage&) { order.push_back("message"); });
  PostMessage(wnd, WM_USER, 0, 0);
  Application->ProcessMessages();
  // A message already queued is handled without blocking, so without the hooks.
  PostMessage(wnd, WM_USER, 0, 0);
  Application->HandleMessage();
  EXPECT_EQ(order, (std::vector<std::string>{"message", "message"}));

  // With the queue empty, the next HandleMessage has to wait for this timer, and that wait is what
  // brings the hook into play.
  TTimer timer(nullptr);
  timer.SetInterval(20);
  bool ticked = false;
  timer.OnTimer = [&](TObject*) {
    order.push_back("tick");
    ticked = true;
  };
  order.clear();
  while (!ticked) Application->HandleMessage();
  timer.SetEnabled(false);
  // At least two, not exactly two: the hook runs before each wait, and there may be several before
  // the tick.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order.front(), "hook");
  EXPECT_EQ(order.back(), "tick");

  // After removal the hook must stay silent; the window's message is again the only entry.
  loop.RemoveBlockHook(id);
  order.clear();
  PostMessage(wnd, WM_USER, 0, 0);
  Application->HandleMessage();
  EXPECT_EQ(order, (std::vector<std::string>{"message"}));
  DeallocateHWnd(wnd);
}

TEST(BlockHooks, AHookMayRemoveItselfAndAddAnother) {
  EventLoop& loop = CurrentEventLoop();
  int first_runs = 0;
  int second_runs = 0;
  int second = 0;
  int first = 0;
  // The hook reads its own id through the reference to first, which is set by the time a wait runs
  // it. It changes the list of hooks while that list is being run, so the loop must cope with both
  // a removal and an addition at that point.
  first = loop.AddBlockHook([&] {
    ++first_runs;
    loop.RemoveBlockHook(first);
    second = loop.AddBlockHook([&] { ++second_runs; });
  });
  TTimer timer(nullptr);
  timer.SetInterval(10);
  int ticks = 0;
  // Three ticks need several waits: the first runs the original hook, later ones its replacement.
  timer.OnTimer = [&ticks](TObject*) { ++ticks; };
  while (ticks < 3) Application->HandleMessage();
  timer.SetEnabled(false);
  EXPECT_EQ(first_runs, 1);
  EXPECT_GE(second_runs, 1);  // from the next wait on
  // The loop outlives this test, and the hook holds references to its locals, so it must not stay
  // registered.
  loop.RemoveBlockHook(second);
}

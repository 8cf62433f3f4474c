// Shows what an idle wait costs: the GUI thread waits in HandleMessage for a few seconds, woken
// once a second by a timer and once by a message posted from another thread, and prints the
// CPU time it used. Run: build/bin/idle_wait [seconds]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "classlib/application.h"
#include "classlib/messages.h"
#include "classlib/timer.h"

using namespace kvcl;
using namespace kvwin;

namespace {
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  using Clock = std::chrono::steady_clock;
  int ticks = 0;
  bool posted = false;
  TTimer timer(nullptr);
  timer.OnTimer = [&ticks](TObject*) { ++ticks; };
  HWND wnd = AllocateHWnd([&posted](TMessage&) { posted = true; });
  std::thread poster([wnd, seconds] {
    std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 500));
    PostMessage(wnd, WM_USER, 0, 0);
  });
  double cpu_start = CpuSeconds();
  Clock::time_point start = Clock::now();
  Clock::time_point end = start + std::chrono::seconds(seconds);
  while (Clock::now() < end) Application->HandleMessage();
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu = CpuSeconds() - cpu_start;
  poster.join();
  DeallocateHWnd(wnd);
  std::printf("waited %.2f s: %d timer ticks, posted message %s, CPU %.4f s = %.3f%% of one core\n",
              wall, ticks, posted ? "arrived" : "MISSING", cpu, 100.0 * cpu / wall);
  return posted && ticks >= seconds - 1 ? 0 : 1;
}

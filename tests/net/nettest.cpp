// Helpers for the network tests.
#include "nettest.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "classlib/application.h"

using namespace kvcl;
using namespace kvwin;

namespace nettest {

// The caller casts the result to the function's real type, so name and type must match. The EXPECT
// only records a failure; GetProc is still called.
void* ProviderFunction(const char* name) {
  EXPECT_TRUE(Winsock.IsLoaded());
  return Winsock.GetProc(name);
}

// ASSERT_EQ works only in a function returning void, and it leaves this function alone, not the
// test that called it.
void SetLookupTable(const char* table) {
  auto set = reinterpret_cast<TKvSetLookupTableFunction>(ProviderFunction("KvSetLookupTable"));
  ASSERT_EQ(set(table), 0);
}

TKvProviderState ProviderState() {
  TKvProviderState state{};
  reinterpret_cast<TKvProviderStateFunction>(ProviderFunction("KvProviderState"))(&state);
  return state;
}

std::unique_ptr<TqnSocket> NewSocket() {
  auto socket = std::make_unique<TqnSocket>(nullptr);
  // The library must be loaded first, because SetLookupTable finds its entry point by name in it.
  socket->SetWinsockLoaded(true);
  SetLookupTable(kLookupTable);
  socket->Counter->TimeOut = 1;
  return socket;
}

// Posting only queues the message, so call_ runs later, when a message loop dispatches it. The
// handler ignores other messages sent to the window.
PostedCall::PostedCall(std::function<void()> call) : call_(std::move(call)) {
  window_ = AllocateHWnd([this](TMessage& message) {
    if (message.Msg == WM_USER && call_) call_();
  });
  PostMessage(window_, WM_USER, 0, 0);
}

PostedCall::~PostedCall() {
  // The window's handler holds this, so the window must go with the object.
  DeallocateHWnd(window_);
}

TimedCall::TimedCall(unsigned delay_ms, std::function<void()> call)
    : timer_(nullptr), call_(std::move(call)) {
  // The timer stays off until its interval and handler are set.
  timer_.SetEnabled(false);
  timer_.SetInterval(delay_ms);
  timer_.OnTimer = [this](TObject*) {
    // Switching off first makes this a single shot even when call_ waits itself and dispatches
    // further timer messages.
    timer_.SetEnabled(false);
    call_();
  };
  timer_.SetEnabled(true);
}

// The handlers keep a pointer to this log, so it must outlive any event the socket fires. Progress
// goes to its own vector, leaving Events with the state changes and errors.
void EventLog::Attach(TqnSocket& socket) {
  socket.OnOpen = [this](TObject*) { Events.push_back("open"); };
  socket.OnClosing = [this](TObject*) { Events.push_back("closing"); };
  socket.OnClosed = [this](TObject*) { Events.push_back("closed"); };
  socket.OnCancel = [this](TObject*) { Events.push_back("cancel"); };
  socket.OnError = [this](TObject*, std::string& text) { Events.push_back("error:" + text); };
  socket.OnProgress = [this](TObject*, int32_t perc, int32_t transferred) {
    Progress.emplace_back(perc, transferred);
  };
}

uint16_t ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Port 0 from the zeroed address lets the system choose a free port, which getsockname then
  // reads back.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);  // nothing listens there now
  return ntohs(address.sin_port);
}

bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // HandleMessage can block on an empty queue; a tick every 20 ms wakes it so that done() and the
  // deadline are checked again.
  TTimer tick(nullptr);  // bounds every blocking pass
  tick.SetInterval(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Application->HandleMessage();
  }
  return true;
}

}  // namespace nettest

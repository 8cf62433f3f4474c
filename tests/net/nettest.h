// Helpers for the network tests: a socket component bound to the provider with the test
// lookup table, the provider's own state, calls made from inside a wait, and event records.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classlib/messages.h"
#include "classlib/timer.h"
#include "net/qnsocket.h"
#include "winsock/winsock11.h"

namespace nettest {

// Host names the tests use: answered by the provider's table, never by a name server.
inline constexpr const char* kLookupTable =
    "host mail.test 127.0.0.1\n"
    "host slow.test 127.0.0.1 5000\n"        // still pending when a 1-second wait ends
    "host broadcast.test 255.255.255.255\n"  // resolves, but to no usable address
    "host gone.test -\n"
    "serv slowserv 2525 5000\n"
    "serv noserv -\n";

// Installs a lookup table in the loaded provider (nullptr: the system's resolver).
void SetLookupTable(const char* table);
// The provider's state; the library must be loaded.
TKvProviderState ProviderState();
// The provider's functions by name (for the test-only entries).
void* ProviderFunction(const char* name);

// A socket component with the library loaded, the test lookup table and TimeOut 1.
std::unique_ptr<TqnSocket> NewSocket();

// Runs a function from inside the next wait: a message is posted now and the function runs
// when the wait dispatches it.
class PostedCall {
 public:
  explicit PostedCall(std::function<void()> call);
  ~PostedCall();

 private:
  std::function<void()> call_;
  HWND window_;
};

// Runs a function once, delay_ms after it was created, from inside whatever wait runs then.
class TimedCall {
 public:
  TimedCall(unsigned delay_ms, std::function<void()> call);

 private:
  TTimer timer_;
  std::function<void()> call_;
};

// Records the component's events in the order they fire: "open", "closing", "closed",
// "cancel", "error:<text>", "progress:<perc>,<transferred>".
struct EventLog {
  void Attach(TqnSocket& socket);
  std::vector<std::string> Events;
  std::vector<std::pair<int, int>> Progress;
};

// A port on 127.0.0.1 where nothing listens.
uint16_t ClosedPort();

// Handles the queue (blocking between events) until done() or timeout_ms have passed.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 5000);

// The text of the exception call raises when it is of class E; another exception or none is
// named instead, so a comparison with the expected text fails readably.
template <class E>
std::string Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const E& error) {
    return error.Message;
  } catch (const std::exception& other) {
    return std::string("other exception: ") + other.what();
  }
  return "(nothing raised)";
}

}  // namespace nettest

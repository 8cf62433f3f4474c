// The host's services and the per-thread last error.
#include "winsock/host.h"

#include <atomic>

namespace wsock {

namespace {
std::atomic<const KvHostServices*> g_host{nullptr};
thread_local int t_last_error = 0;
}  // namespace

void BindHost(const KvHostServices* services) {
  g_host.store(services, std::memory_order_release);
}

const KvHostServices* Host() {
  return g_host.load(std::memory_order_acquire);
}

int LastError() {
  return t_last_error;
}

void SetLastError(int error) {
  t_last_error = error;
}

}  // namespace wsock

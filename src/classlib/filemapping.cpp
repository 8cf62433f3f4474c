// Private file mappings and the SIGBUS guard that covers the pages a shrinking file takes away.
#include "classlib/filemapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

using namespace kvcl;

namespace {

// One live mapping as the signal handler sees it. The handler may run at any moment in any
// thread, so it reads only these atomics (no lock, no allocation): a slot is published by
// storing its Start last and withdrawn by clearing Start first.
struct MappingSlot {
  std::atomic<uintptr_t> Start{0};  // 0: free; kClaimed: being filled in
  std::atomic<size_t> Length{0};
  std::atomic<bool> Damaged{false};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free &&
              std::atomic<size_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

constexpr uintptr_t kClaimed = 1;
// More mappings than this at once are not made: their files are read instead.
constexpr size_t kSlotCount = 256;
MappingSlot g_slots[kSlotCount];

// Read by the handler, which may not call sysconf; set before the handler is installed.
size_t g_page_size = 0;
// The SIGBUS action the guard replaced, where every other SIGBUS goes.
struct sigaction g_previous_action;

// Lays a page of zeros over the page of Address when it lies in a live mapping, and marks that
// mapping damaged; false when it lies in none (or the page cannot be laid).
bool CoverLostPage(const void* Address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(Address);
  for (MappingSlot& slot : g_slots) {
    const uintptr_t start = slot.Start.load(std::memory_order_acquire);
    if (start <= kClaimed || at < start) continue;
    const size_t length = slot.Length.load(std::memory_order_acquire);
    // A slot withdrawn and filled again between the two loads is not this mapping.
    if (at - start >= length || slot.Start.load(std::memory_order_acquire) != start) continue;
    // Marked first: a thread that reads the zeros finds the mark.
    slot.Damaged.store(true, std::memory_order_release);
    void* page = reinterpret_cast<void*>(at & ~(uintptr_t{g_page_size} - 1));
    // mmap is a plain system call, safe in a signal handler; the page replaces the lost one in
    // place, so the access that faulted is retried and reads zeros.
    return ::mmap(page, g_page_size, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
  }
  return false;
}

// A SIGBUS that is not the guard's, handled as the action before the guard would have.
void PassOn(int Signal, siginfo_t* Info, void* Context) {
  const struct sigaction& previous = g_previous_action;
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    if (previous.sa_flags & SA_SIGINFO)
      previous.sa_sigaction(Signal, Info, Context);
    else
      previous.sa_handler(Signal);
    return;
  }
  // kill(), sigqueue() and raise() give no fault that would come again.
  const bool sent = Info->si_code <= 0;
  if (sent && previous.sa_handler == SIG_IGN) return;
  // The default action ends the process: a fault repeats when the handler returns (the kernel
  // takes an ignored fault signal as the default too), a sent signal is raised once more.
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(Signal, &default_action, nullptr);
  if (sent) ::raise(Signal);
}

void OnBusError(int Signal, siginfo_t* Info, void* Context) {
  const int saved_errno = errno;
  // Only a fault of the kernel's (si_code above 0) names the address touched.
  const bool covered = Info->si_code > 0 && CoverLostPage(Info->si_addr);
  errno = saved_errno;
  if (!covered) PassOn(Signal, Info, Context);
}

// Installs the handler the first time it is asked for; false when the system refused it.
bool GuardInstalled() {
  static const bool installed = [] {
    g_page_size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &g_previous_action) != 0) return false;
    // A sanitizer that owns the signal alone (ASan's handle_sigbus=2) accepts the call and keeps
    // its own handler: without ours in place no file is mapped.
    struct sigaction now;
    return ::sigaction(SIGBUS, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
           now.sa_sigaction == OnBusError;
  }();
  return installed;
}

// A free slot, claimed; kSlotCount when every one is taken.
size_t ClaimSlot() {
  for (size_t i = 0; i < kSlotCount; ++i) {
    uintptr_t expected = 0;
    if (g_slots[i].Start.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel))
      return i;
  }
  return kSlotCount;
}

}  // namespace

std::unique_ptr<TFileMapping> TFileMapping::Map(int Handle, size_t Size) {
  if (Size == 0 || !GuardInstalled()) return nullptr;
  const size_t slot = ClaimSlot();
  if (slot == kSlotCount) return nullptr;
  const size_t room = (Size + g_page_size - 1) / g_page_size * g_page_size;
  void* data = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE, Handle, 0);
  if (data == MAP_FAILED) {
    g_slots[slot].Start.store(0, std::memory_order_release);
    return nullptr;
  }
  MappingSlot& entry = g_slots[slot];
  entry.Length.store(room, std::memory_order_release);
  entry.Damaged.store(false, std::memory_order_release);
  entry.Start.store(reinterpret_cast<uintptr_t>(data), std::memory_order_release);
  return std::unique_ptr<TFileMapping>(
      new TFileMapping(static_cast<char*>(data), Size, room, slot));
}

TFileMapping::~TFileMapping() {
  // Withdrawn before the pages go: a fault in them from now on is no longer the guard's.
  g_slots[slot_].Start.store(0, std::memory_order_release);
  ::munmap(data_, room_);
}

bool TFileMapping::Damaged() const {
  return g_slots[slot_].Damaged.load(std::memory_order_acquire);
}

void TFileMapping::TouchEveryPage() const {
  const volatile char* bytes = data_;
  for (size_t at = 0; at < room_; at += g_page_size) (void)bytes[at];
}

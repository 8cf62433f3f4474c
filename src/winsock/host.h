// The provider's link to the program that loaded it: the host's message queue and event loop
// (lent through the bind entry of the export table) and the calling thread's last error.
#pragma once

#include <cstdint>

#include "os/module.h"

namespace wsock {

// Remembers the host's services; called by the bind entry right after loading.
void BindHost(const KvHostServices* services);
// Null until the host has bound the provider.
const KvHostServices* Host();

// WSAGetLastError and WSASetLastError: one value per thread, as Winsock keeps it.
int LastError();
void SetLastError(int error);

// The lParam of a notification: the low word is the event or the buffer length, the high
// word the error code.
inline intptr_t MakeNotification(unsigned low, unsigned error) {
  return static_cast<intptr_t>((static_cast<uint32_t>(error & 0xFFFF) << 16) | (low & 0xFFFF));
}

}  // namespace wsock

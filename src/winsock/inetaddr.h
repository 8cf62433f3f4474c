// Winsock's inet_addr: dotted IPv4 text to an address in network byte order.
#pragma once

#include <cstdint>

namespace wsock {

// Accepts "a.b.c.d", "a.b.c", "a.b" and "a" (the last part fills the remaining bytes), each
// part decimal, octal after a leading 0 or hexadecimal after 0x; nothing may follow. Anything
// else gives WS_INADDR_NONE (as does 255.255.255.255 itself).
uint32_t ParseDottedAddress(const char* text);

}  // namespace wsock

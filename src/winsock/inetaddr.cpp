// The dotted-address parser behind inet_addr.
#include "winsock/inetaddr.h"

#include <arpa/inet.h>

#include "winsock/winsock11.h"

namespace wsock {

namespace {

// One part at text; advances text past it. False when there is no number or it overflows.
bool ParsePart(const char*& text, uint64_t& value) {
  unsigned base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  } else if (text[0] == '0') {
    base = 8;
  }
  const char* start = text;
  value = 0;
  for (;; ++text) {
    char c = *text;
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      break;
    if (digit >= base) return false;
    value = value * base + digit;
    if (value > 0xFFFFFFFFu) return false;
  }
  return text != start;
}

}  // namespace

uint32_t ParseDottedAddress(const char* text) {
  if (text == nullptr || *text == '\0') return WS_INADDR_NONE;
  uint64_t parts[4];
  int count = 0;
  for (;;) {
    if (count == 4 || !ParsePart(text, parts[count])) return WS_INADDR_NONE;
    ++count;
    if (*text == '\0') break;
    if (*text != '.') return WS_INADDR_NONE;
    ++text;
  }
  // Every part but the last is one byte; the last fills what is left.
  uint32_t host = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return WS_INADDR_NONE;
    host |= static_cast<uint32_t>(parts[i]) << (24 - 8 * i);
  }
  uint64_t last_limit = 0xFFFFFFFFull >> (8 * (count - 1));
  if (parts[count - 1] > last_limit) return WS_INADDR_NONE;
  host |= static_cast<uint32_t>(parts[count - 1]);
  return htonl(host);
}

}  // namespace wsock

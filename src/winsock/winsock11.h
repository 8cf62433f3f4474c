// The Windows Sockets 1.1 interface as the provider module exports it and the binding calls
// it: records, constants, error numbers and the type of every exported function. Beside it,
// what IPv6 needs: the IPv6 socket address and family, and the address-list lookup.
#pragma once

#include <cstddef>
#include <cstdint>

#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

// A socket handle; never reused within one load of the provider.
using TSocket = int32_t;
// The handle of a pending asynchronous lookup; 0 means none.
using TAsyncHandle = uint32_t;

// Names that Linux headers also define as macros carry the WS_ prefix.
inline constexpr TSocket WS_INVALID_SOCKET = -1;
inline constexpr int WS_SOCKET_ERROR = -1;
inline constexpr int WS_AF_INET = 2;
inline constexpr int WS_AF_INET6 = 23;  // Windows' number for IPv6
inline constexpr int WS_SOCK_STREAM = 1;
inline constexpr int WS_SOCK_DGRAM = 2;
inline constexpr uint32_t WS_INADDR_NONE = 0xFFFFFFFF;
inline constexpr int WS_MSG_OOB = 1;
inline constexpr int WS_MSG_PEEK = 2;
// The largest result of an asynchronous lookup.
inline constexpr int MAXGETHOSTSTRUCT = 1024;

// WSAAsyncSelect events: the low word of a notification's lParam.
inline constexpr int32_t FD_READ = 0x01;
inline constexpr int32_t FD_WRITE = 0x02;
inline constexpr int32_t FD_OOB = 0x04;
inline constexpr int32_t FD_ACCEPT = 0x08;
inline constexpr int32_t FD_CONNECT = 0x10;
inline constexpr int32_t FD_CLOSE = 0x20;

// Winsock error numbers (WSAGetLastError, the high word of a notification's lParam).
enum : int {
  WSAEINTR = 10004,
  WSAEBADF = 10009,
  WSAEACCES = 10013,
  WSAEFAULT = 10014,
  WSAEINVAL = 10022,
  WSAEMFILE = 10024,
  WSAEWOULDBLOCK = 10035,
  WSAEINPROGRESS = 10036,
  WSAEALREADY = 10037,
  WSAENOTSOCK = 10038,
  WSAEDESTADDRREQ = 10039,
  WSAEMSGSIZE = 10040,
  WSAEPROTOTYPE = 10041,
  WSAENOPROTOOPT = 10042,
  WSAEPROTONOSUPPORT = 10043,
  WSAESOCKTNOSUPPORT = 10044,
  WSAEOPNOTSUPP = 10045,
  WSAEPFNOSUPPORT = 10046,
  WSAEAFNOSUPPORT = 10047,
  WSAEADDRINUSE = 10048,
  WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050,
  WSAENETUNREACH = 10051,
  WSAENETRESET = 10052,
  WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054,
  WSAENOBUFS = 10055,
  WSAEISCONN = 10056,
  WSAENOTCONN = 10057,
  WSAESHUTDOWN = 10058,
  WSAETOOMANYREFS = 10059,
  WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061,
  WSAELOOP = 10062,
  WSAENAMETOOLONG = 10063,
  WSAEHOSTDOWN = 10064,
  WSAEHOSTUNREACH = 10065,
  WSAENOTEMPTY = 10066,
  WSAEPROCLIM = 10067,
  WSAEUSERS = 10068,
  WSAEDQUOT = 10069,
  WSAESTALE = 10070,
  WSAEREMOTE = 10071,
  WSASYSNOTREADY = 10091,
  WSAVERNOTSUPPORTED = 10092,
  WSANOTINITIALISED = 10093,
  WSAEDISCON = 10101,
  WSAHOST_NOT_FOUND = 11001,
  WSATRY_AGAIN = 11002,
  WSANO_RECOVERY = 11003,
  WSANO_DATA = 11004,
};

// WSAStartup's record, laid out as Winsock 1.1 has it on 32-bit Windows (400 bytes). The
// vendor-information pointer is not used and stays 0.
struct TWSAData {
  uint16_t wVersion;
  uint16_t wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  uint16_t iMaxSockets;
  uint16_t iMaxUdpDg;
  uint32_t lpVendorInfo;
};
static_assert(sizeof(TWSAData) == 400, "WSAData is 400 bytes");

// The results of the asynchronous lookups, written at the start of the caller's buffer; every
// pointer points into that same buffer. Read them with memcpy: the buffer need not be aligned.
struct THostEnt {
  char* h_name;
  char** h_aliases;
  int16_t h_addrtype;
  int16_t h_length;
  char** h_addr_list;
};
struct TServEnt {
  char* s_name;
  char** s_aliases;
  int16_t s_port;  // network byte order
  char* s_proto;
};

struct TSockAddr {
  uint16_t sa_family;
  char sa_data[14];
};
struct TSockAddrIn {
  uint16_t sin_family;
  uint16_t sin_port;  // network byte order
  uint32_t sin_addr;  // network byte order
  char sin_zero[8];
};
static_assert(sizeof(TSockAddrIn) == 16, "an IPv4 socket address is 16 bytes");
// An IPv6 socket address as Winsock 2 has it (RFC 3493 3.3); connect takes it for a socket of
// family WS_AF_INET6.
struct TSockAddrIn6 {
  uint16_t sin6_family;
  uint16_t sin6_port;  // network byte order
  uint32_t sin6_flowinfo;
  uint8_t sin6_addr[16];
  uint32_t sin6_scope_id;
};
static_assert(sizeof(TSockAddrIn6) == 28, "an IPv6 socket address is 28 bytes");

// One address of WSAAsyncGetAddrInfo's result: WS_AF_INET with the first 4 bytes used, or
// WS_AF_INET6 with all 16, in network byte order.
struct TKvAddress {
  uint16_t family;
  uint16_t reserved;
  uint8_t bytes[16];
};
static_assert(sizeof(TKvAddress) == 20, "an address of the list is 20 bytes");
// WSAAsyncGetAddrInfo's result at the start of the caller's buffer: the count, then that many
// addresses in the resolver's order. A list that does not fit is cut to what fits.
struct TKvAddressList {
  uint32_t count;
  TKvAddress addresses[1];  // count of them
};

// The exported functions, by the names the export table gives them.
using TWSAStartupFunction = int (*)(uint16_t version_required, TWSAData* data);
using TWSACleanupFunction = int (*)();
using TWSAGetLastErrorFunction = int (*)();
using TWSAIsBlockingFunction = int (*)();
using TWSACancelBlockingCallFunction = int (*)();
using TWSAAsyncGetHostByNameFunction = TAsyncHandle (*)(uintptr_t wnd, uint32_t msg,
                                                        const char* name, char* buffer,
                                                        int buffer_length);
using TWSAAsyncGetServByNameFunction = TAsyncHandle (*)(uintptr_t wnd, uint32_t msg,
                                                        const char* name, const char* proto,
                                                        char* buffer, int buffer_length);
// Every IPv4 and IPv6 address of a host name (getaddrinfo with AF_UNSPEC) or of an address
// literal, as a TKvAddressList; completes like WSAAsyncGetHostByName.
using TWSAAsyncGetAddrInfoFunction = TAsyncHandle (*)(uintptr_t wnd, uint32_t msg, const char* name,
                                                      char* buffer, int buffer_length);
using TWSACancelAsyncRequestFunction = int (*)(TAsyncHandle handle);
using TWSAAsyncSelectFunction = int (*)(TSocket s, uintptr_t wnd, uint32_t msg, int32_t events);
using TsocketFunction = TSocket (*)(int af, int type, int protocol);
using TconnectFunction = int (*)(TSocket s, const TSockAddr* name, int name_length);
using TclosesocketFunction = int (*)(TSocket s);
using TrecvFunction = int (*)(TSocket s, char* buffer, int length, int flags);
using TsendFunction = int (*)(TSocket s, const char* buffer, int length, int flags);
using TgethostnameFunction = int (*)(char* name, int name_length);
using Tinet_addrFunction = uint32_t (*)(const char* text);
using ThtonsFunction = uint16_t (*)(uint16_t value);

// The provider's own entries, for tests and diagnostics.
//
// "KvSetLookupTable": answers host lookups from a table instead of the system's resolver, so
// no test depends on a name server. One entry a line (or separated by ';'):
//   host <name> <address>[,<address>...]|- [<delay in ms>]
//   serv <name> <port>|- [<delay in ms>]
// An address is dotted IPv4 or IPv6 text (RFC 4291 2.2); WSAAsyncGetAddrInfo answers the
// list in its order, WSAAsyncGetHostByName its IPv4 addresses (11004 when it has none).
// "-" makes the lookup fail (11001 for a host, 11004 for a service). The delay (at most
// 600000) is the name server's answer time: like a lookup inside the system's resolver, it is
// not cut short by WSACancelAsyncRequest, so a name server that never answers can be played
// with a long one; a cancelled answer is dropped when it comes. While a table is set,
// host names it lacks fail at once with 11001; service names it lacks come from the system's
// services table. A null table returns to the system's resolver. Returns 0, or -1 when the
// text does not parse (the table in use is kept). The environment variable KV_WSOCK_LOOKUPS,
// read when the provider is loaded, sets a table the same way.
using TKvSetLookupTableFunction = int (*)(const char* table);

// "KvProviderState": what the provider holds at the moment.
struct TKvProviderState {
  int32_t StartupCount;    // WSAStartup calls not yet balanced by WSACleanup
  int32_t CleanupCalls;    // successful WSACleanup calls since the provider was loaded
  int32_t OpenSockets;     // sockets not yet closed
  int32_t PendingLookups;  // asynchronous lookups started, neither completed nor cancelled
  int32_t Watches;         // descriptors watched in the host's event loop
  int32_t HeldBytes;       // bytes send accepted that the system has not been given yet
};
using TKvProviderStateFunction = void (*)(TKvProviderState* state);

KV_PUBLIC_END

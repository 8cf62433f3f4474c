// The Winsock provider module: the functions of Windows Sockets 1.1 over BSD sockets, with
// Winsock's error numbers and its window-message notifications, exported through the module's
// one table. The program loads it with LoadLibraryA("wsock32.dll").
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "os/module.h"
#include "winsock/host.h"
#include "winsock/inetaddr.h"
#include "winsock/lookups.h"
#include "winsock/sockets.h"
#include "winsock/winsock11.h"

namespace wsock {

namespace {

// Everything the provider holds for the process; it goes when the module is unloaded, which
// closes the sockets and cancels the lookups (their threads are not waited for).
struct Provider {
  // Counts the WSAStartup calls not yet matched by a WSACleanup. It cannot fall below zero,
  // because WSACleanup passes Started() before it subtracts.
  int startup_count = 0;
  // Counts the cleanups that were accepted and is never reset, so it keeps growing when the
  // program starts and stops Winsock several times.
  int cleanup_calls = 0;
  // Members are destroyed in reverse order, so on unload the lookups go before the sockets, the
  // same order WSACleanup uses.
  SocketTable sockets;
  LookupService lookups;
};

// The provider is built on the first call and shared by every exported function that needs state.
// KvBindHost makes that first call early, unless another function got here before it.
Provider& State() {
  static Provider provider;
  return provider;
}

// Every function but the conversions needs a successful WSAStartup first.
bool Started() {
  // On failure the error is already set here, so callers only return their own failure value: 0
  // for a lookup handle, WS_INVALID_SOCKET for a socket, WS_SOCKET_ERROR for the rest.
  if (State().startup_count > 0) return true;
  SetLastError(WSANOTINITIALISED);
  return false;
}

// The whole structure is cleared first, so fields not assigned below reach the caller as zero and
// not as stack leftovers.
void FillWSAData(TWSAData& data) {
  std::memset(&data, 0, sizeof data);
  // The low byte is the major version and the high byte the minor one, so 0x0101 reads as 1.1.
  data.wVersion = 0x0101;
  data.wHighVersion = 0x0101;
  std::snprintf(data.szDescription, sizeof data.szDescription, "%s",
                "kvmail Windows Sockets 1.1 provider over BSD sockets");
  std::snprintf(data.szSystemStatus, sizeof data.szSystemStatus, "%s", "Running");
  data.iMaxSockets = 1024;
  data.iMaxUdpDg = 65467;
}

// Errors are returned directly and not left for WSAGetLastError. The data is filled before the
// version is judged, so a refused caller can still read which version is supported. Only a
// successful call is counted and needs a matching WSACleanup.
int WSAStartup(uint16_t version_required, TWSAData* data) {
  if (data == nullptr) return WSAEFAULT;
  FillWSAData(*data);
  // For example 0x0001 is version 1.0 and is refused, while 0x0002 is version 2.0 and is accepted;
  // that caller learns from wVersion that it gets 1.1.
  unsigned major = version_required & 0xFF;
  unsigned minor = version_required >> 8;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  if (Host() == nullptr) return WSASYSNOTREADY;  // loaded without the host's message queue
  ++State().startup_count;
  return 0;
}

// After two startups the first cleanup only lowers the count to 1, and the second brings it to 0
// and releases everything. A further call fails with WSANOTINITIALISED.
int WSACleanup() {
  if (!Started()) return WS_SOCKET_ERROR;
  Provider& provider = State();
  ++provider.cleanup_calls;
  if (--provider.startup_count == 0) {
    // The last cleanup ends the process's use of sockets, as in Winsock.
    provider.lookups.CancelAll();
    provider.sockets.CloseAll();
  }
  return 0;
}

// There is no Started() check, since a caller must be able to read the WSANOTINITIALISED that the
// check itself sets.
int WSAGetLastError() {
  return LastError();
}

// No call of this provider blocks in a way that dispatches messages meanwhile.
int WSAIsBlocking() {
  return 0;
}

// As WSAIsBlocking reports 0, there is nothing to cancel, and a started caller gets WSAEINVAL.
int WSACancelBlockingCall() {
  if (!Started()) return WS_SOCKET_ERROR;
  SetLastError(WSAEINVAL);
  return WS_SOCKET_ERROR;
}

// A result of 0 means that no lookup was started, so 0 must not be kept as a handle for
// WSACancelAsyncRequest.
TAsyncHandle WSAAsyncGetHostByName(uintptr_t wnd, uint32_t msg, const char* name, char* buffer,
                                   int length) {
  if (!Started()) return 0;
  return State().lookups.StartHost(wnd, msg, name, buffer, length);
}

// Takes the same arguments as WSAAsyncGetHostByName and differs only in the kind of lookup it
// starts.
TAsyncHandle WSAAsyncGetAddrInfo(uintptr_t wnd, uint32_t msg, const char* name, char* buffer,
                                 int length) {
  if (!Started()) return 0;
  return State().lookups.StartAddressList(wnd, msg, name, buffer, length);
}

TAsyncHandle WSAAsyncGetServByName(uintptr_t wnd, uint32_t msg, const char* name, const char* proto,
                                   char* buffer, int length) {
  if (!Started()) return 0;
  return State().lookups.StartService(wnd, msg, name, proto, buffer, length);
}

int WSACancelAsyncRequest(TAsyncHandle handle) {
  if (!Started()) return WS_SOCKET_ERROR;
  return State().lookups.Cancel(handle);
}

int WSAAsyncSelect(TSocket s, uintptr_t wnd, uint32_t msg, int32_t events) {
  if (!Started()) return WS_SOCKET_ERROR;
  return State().sockets.AsyncSelect(s, wnd, msg, events);
}

// This and the functions below share their names with BSD calls. Inside this namespace a plain
// name means the Winsock version, so the system's own must be written with a leading ::, as
// gethostname does.
TSocket socket(int af, int type, int protocol) {
  if (!Started()) return WS_INVALID_SOCKET;
  return State().sockets.Open(af, type, protocol);
}

int connect(TSocket s, const TSockAddr* name, int name_length) {
  if (!Started()) return WS_SOCKET_ERROR;
  return State().sockets.Connect(s, name, name_length);
}

int closesocket(TSocket s) {
  if (!Started()) return WS_SOCKET_ERROR;
  return State().sockets.Close(s);
}

int recv(TSocket s, char* buffer, int length, int flags) {
  if (!Started()) return WS_SOCKET_ERROR;
  return State().sockets.Receive(s, buffer, length, flags);
}

int send(TSocket s, const char* buffer, int length, int flags) {
  if (!Started()) return WS_SOCKET_ERROR;
  return State().sockets.Send(s, buffer, length, flags);
}

// The attribute is needed because the export table holds the only use of this function, and
// KV_WSOCK_WITHOUT_GETHOSTNAME removes that entry.
[[maybe_unused]] int gethostname(char* name, int name_length) {
  if (!Started()) return WS_SOCKET_ERROR;
  // The array is zeroed and one byte is held back from the system call, so the name is terminated
  // even if it was cut.
  char host[256] = {};
  if (name == nullptr || ::gethostname(host, sizeof host - 1) != 0) {
    SetLastError(WSAEFAULT);
    return WS_SOCKET_ERROR;
  }
  size_t length = std::strlen(host);
  // The terminator counts: the host name "mail" needs 5 bytes, so a length of 5 passes and 4
  // fails. Zero and negative lengths are caught before the cast would turn them into huge sizes.
  if (name_length <= 0 || length + 1 > static_cast<size_t>(name_length)) {
    SetLastError(WSAEFAULT);
    return WS_SOCKET_ERROR;
  }
  std::memcpy(name, host, length + 1);
  return 0;
}

uint32_t inet_addr(const char* text) {
  return ParseDottedAddress(text);
}

// Port 25 is 0x0019 and becomes 0x1900. The shifts work on int, so 0x1234 first gives 0x123412,
// and the cast drops the upper bits to leave 0x3412.
uint16_t htons(uint16_t value) {
  return static_cast<uint16_t>((value << 8) | (value >> 8));
}

// Works before WSAStartup, so a table can be in place before the first lookup.
int KvSetLookupTable(const char* table) {
  return State().lookups.SetTable(table);
}

// Needs no startup either, so the counts can also be read after the last cleanup, to see what is
// still open or pending. A null state is ignored.
void KvProviderState(TKvProviderState* state) {
  if (state == nullptr) return;
  Provider& provider = State();
  state->StartupCount = provider.startup_count;
  state->CleanupCalls = provider.cleanup_calls;
  state->OpenSockets = provider.sockets.Count();
  state->PendingLookups = provider.lookups.PendingCount();
  state->Watches = provider.sockets.WatchCount();
  state->HeldBytes = provider.sockets.HeldBytes();
}

// A structure smaller than the one compiled in here is ignored, because its later fields would be
// read past its end. A larger one is accepted.
void KvBindHost(const KvHostServices* services) {
  if (services == nullptr || services->Size < sizeof(KvHostServices)) return;
  BindHost(services);
  State();  // the provider starts now, with the lookup table of the environment
}

// Erases the function's type so that all entries fit one table; a caller must cast back to the
// exact type before calling.
template <class F>
void* Address(F function) {
  return reinterpret_cast<void*>(function);
}

// The table is handed out as a bare pointer without a length, so the closing null pair is what
// ends a search and must stay last.
const KvModuleExport kExports[] = {
    {"WSAStartup", Address(&WSAStartup)},
    {"WSACleanup", Address(&WSACleanup)},
    {"WSAGetLastError", Address(&WSAGetLastError)},
    {"WSAIsBlocking", Address(&WSAIsBlocking)},
    {"WSACancelBlockingCall", Address(&WSACancelBlockingCall)},
    {"WSAAsyncGetHostByName", Address(&WSAAsyncGetHostByName)},
    {"WSAAsyncGetAddrInfo", Address(&WSAAsyncGetAddrInfo)},
    {"WSAAsyncGetServByName", Address(&WSAAsyncGetServByName)},
    {"WSACancelAsyncRequest", Address(&WSACancelAsyncRequest)},
    {"WSAAsyncSelect", Address(&WSAAsyncSelect)},
    {"socket", Address(&socket)},
    {"connect", Address(&connect)},
    {"closesocket", Address(&closesocket)},
    {"recv", Address(&recv)},
    {"send", Address(&send)},
#ifndef KV_WSOCK_WITHOUT_GETHOSTNAME  // the test build of a provider that lacks one function
    {"gethostname", Address(&gethostname)},
#endif
    {"inet_addr", Address(&inet_addr)},
    {"htons", Address(&htons)},
    {"KvSetLookupTable", Address(&KvSetLookupTable)},
    {"KvProviderState", Address(&KvProviderState)},
    {KV_MODULE_BIND_HOST_FUNCTION, Address(&KvBindHost)},
    {nullptr, nullptr},
};

// The exported functions must have the types the binding calls them with.
static_assert(std::is_same_v<decltype(&WSAStartup), TWSAStartupFunction>);
// Address() accepts any signature, so without these checks a changed parameter would still compile
// and go wrong only when called through the table.
static_assert(std::is_same_v<decltype(&WSAAsyncGetHostByName), TWSAAsyncGetHostByNameFunction>);
static_assert(std::is_same_v<decltype(&WSAAsyncGetAddrInfo), TWSAAsyncGetAddrInfoFunction>);
static_assert(std::is_same_v<decltype(&WSAAsyncGetServByName), TWSAAsyncGetServByNameFunction>);
static_assert(std::is_same_v<decltype(&WSAAsyncSelect), TWSAAsyncSelectFunction>);
static_assert(std::is_same_v<decltype(&connect), TconnectFunction>);
static_assert(std::is_same_v<decltype(&recv), TrecvFunction>);
static_assert(std::is_same_v<decltype(&send), TsendFunction>);
static_assert(std::is_same_v<decltype(&inet_addr), Tinet_addrFunction>);

}  // namespace

}  // namespace wsock

// C linkage keeps the symbol name plain and default visibility keeps it exported, so it can be
// found by name. The table is static and stays valid while the module is loaded.
extern "C" __attribute__((visibility("default"))) const KvModuleExport* KvModuleExports() {
  return wsock::kExports;
}

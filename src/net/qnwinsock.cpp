// The Winsock binding: loading, look-up by name on every call, and the wrappers.
#include "net/qnwinsock.h"

#include "common/exceptions.h"
#include "common/messagetable.h"
#include "os/windows.h"

using namespace kvwin;

// Gives the program one shared gateway to the Winsock library, with a single module handle as its
// only state. Load has to succeed before any wrapper is used; each wrapper goes through Proc to
// GetProc, which turns a missing library or function into an exception, so a Winsock result comes
// back only from a call that really ran. Unload invalidates the binding for every user of the
// instance at once.
TqnWinsock Winsock;

TqnWinsock::~TqnWinsock() {
  Unload();
}

bool TqnWinsock::IsLoaded() const {
  return LibHandle > 0;
}

// Expects that nothing is loaded yet, because LibHandle is overwritten without freeing an earlier
// handle.
void TqnWinsock::Load() {
  unsigned old_mode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  LibHandle = LoadLibraryA("wsock32.dll");
  // The error mode belongs to the whole process, so it is restored before the failure check can
  // throw.
  SetErrorMode(old_mode);
  // Results below 32, negative ones included, count as failures. Storing 0 matters: a result of 2
  // left in LibHandle would make IsLoaded return true.
  if (LibHandle < 32) {
    LibHandle = 0;
    throw EWinsockDLLError(MessageTextOrEmpty(SWinsockNotFound));
  }
}

void TqnWinsock::Unload() {
  if (LibHandle > 0) {
    FreeLibrary(LibHandle);
    // Clearing the handle makes a repeated Unload, such as the destructor's after an explicit one,
    // do nothing.
    LibHandle = 0;
  }
}

void* TqnWinsock::GetProc(const char* Name) {
  if (!IsLoaded()) throw EWinsockDLLError(MessageTextOrEmpty(SWinsockNotLoaded));
  void* address = GetProcAddress(LibHandle, Name);
  // The name fills the text's placeholder as plain text; it is never read as a format.
  if (address == nullptr)
    throw EWinsockDLLError(
        FillPlaceholder(MessageTextOrEmpty(SFunctionNotFound), Name ? Name : ""));
  return address;
}

int TqnWinsock::WSAStartup(uint16_t VersionRequired, TWSAData& Data) {
  return Proc<TWSAStartupFunction>("WSAStartup")(VersionRequired, &Data);
}

int TqnWinsock::WSACleanup() {
  return Proc<TWSACleanupFunction>("WSACleanup")();
}

// Ask right after the failed call, before another Winsock call replaces the code.
int TqnWinsock::WSAGetLastError() {
  return Proc<TWSAGetLastErrorFunction>("WSAGetLastError")();
}

int TqnWinsock::WSAIsBlocking() {
  return Proc<TWSAIsBlockingFunction>("WSAIsBlocking")();
}

int TqnWinsock::WSACancelBlockingCall() {
  return Proc<TWSACancelBlockingCallFunction>("WSACancelBlockingCall")();
}

// Returns before the lookup is finished, so Buffer must stay valid until Msg arrives or the
// request is cancelled.
TAsyncHandle TqnWinsock::WSAAsyncGetHostByName(HWND Wnd, UINT Msg, const char* Name, char* Buffer,
                                               int BufferLength) {
  return Proc<TWSAAsyncGetHostByNameFunction>("WSAAsyncGetHostByName")(Wnd, Msg, Name, Buffer,
                                                                       BufferLength);
}

TAsyncHandle TqnWinsock::WSAAsyncGetAddrInfo(HWND Wnd, UINT Msg, const char* Name, char* Buffer,
                                             int BufferLength) {
  return Proc<TWSAAsyncGetAddrInfoFunction>("WSAAsyncGetAddrInfo")(Wnd, Msg, Name, Buffer,
                                                                   BufferLength);
}

TAsyncHandle TqnWinsock::WSAAsyncGetServByName(HWND Wnd, UINT Msg, const char* Name,
                                               const char* Proto, char* Buffer, int BufferLength) {
  return Proc<TWSAAsyncGetServByNameFunction>("WSAAsyncGetServByName")(Wnd, Msg, Name, Proto,
                                                                       Buffer, BufferLength);
}

int TqnWinsock::WSACancelAsyncRequest(TAsyncHandle AsyncHandle) {
  return Proc<TWSACancelAsyncRequestFunction>("WSACancelAsyncRequest")(AsyncHandle);
}

// Also switches the socket to non-blocking mode, so later calls may fail with 10035 instead of
// waiting.
int TqnWinsock::WSAAsyncSelect(TSocket S, HWND Wnd, UINT Msg, int32_t Events) {
  return Proc<TWSAAsyncSelectFunction>("WSAAsyncSelect")(S, Wnd, Msg, Events);
}

TSocket TqnWinsock::socket(int Af, int Type, int Protocol) {
  return Proc<TsocketFunction>("socket")(Af, Type, Protocol);
}

int TqnWinsock::connect(TSocket S, const TSockAddr* Name, int NameLength) {
  return Proc<TconnectFunction>("connect")(S, Name, NameLength);
}

int TqnWinsock::closesocket(TSocket S) {
  return Proc<TclosesocketFunction>("closesocket")(S);
}

int TqnWinsock::recv(TSocket S, char* Buffer, int Length, int Flags) {
  return Proc<TrecvFunction>("recv")(S, Buffer, Length, Flags);
}

// May accept fewer than Length bytes; the caller sends the rest.
int TqnWinsock::send(TSocket S, const char* Buffer, int Length, int Flags) {
  return Proc<TsendFunction>("send")(S, Buffer, Length, Flags);
}

int TqnWinsock::gethostname(char* Name, int NameLength) {
  return Proc<TgethostnameFunction>("gethostname")(Name, NameLength);
}

uint32_t TqnWinsock::inet_addr(const char* Text) {
  return Proc<Tinet_addrFunction>("inet_addr")(Text);
}

// On a little-endian machine port 25 (0x0019) becomes 0x1900, which is 6400.
uint16_t(TqnWinsock::htons)(uint16_t Value) {
  return Proc<ThtonsFunction>("htons")(Value);
}

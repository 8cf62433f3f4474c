// The run-time binding to Windows Sockets 1.1: one shared TqnWinsock loads "wsock32.dll" on
// request and looks every function up by name at the moment it is called, so the program runs
// without a TCP/IP stack and only its network operations fail.
#pragma once

#include <cstdint>

#include "classlib/classes.h"
#include "classlib/messages.h"
#include "classlib/visibility.h"
#include "winsock/winsock11.h"

KV_PUBLIC_BEGIN

class TqnWinsock : public TObject {
 public:
  TqnWinsock() = default;
  ~TqnWinsock() override;  // Unload
  TqnWinsock(const TqnWinsock&) = delete;
  TqnWinsock& operator=(const TqnWinsock&) = delete;

  // LibHandle read as a signed number is above 0.
  bool IsLoaded() const;
  // Loads the library with the file-error box suppressed; EWinsockDLLError "Winsock not found"
  // when it cannot be loaded.
  void Load();
  // Frees the library when it is loaded.
  void Unload();
  // The function's address; EWinsockDLLError "Winsock is not loaded" or "Function <Name> not
  // found".
  void* GetProc(const char* Name);

  // One wrapper per function: each looks its function up on every call and returns the
  // function's own result.
  int WSAStartup(uint16_t VersionRequired, TWSAData& Data);
  int WSACleanup();
  int WSAGetLastError();
  int WSAIsBlocking();
  int WSACancelBlockingCall();
  TAsyncHandle WSAAsyncGetHostByName(HWND Wnd, UINT Msg, const char* Name, char* Buffer,
                                     int BufferLength);
  // Every IPv4 and IPv6 address of Name as a TKvAddressList; beside the Winsock 1.1 lookups.
  TAsyncHandle WSAAsyncGetAddrInfo(HWND Wnd, UINT Msg, const char* Name, char* Buffer,
                                   int BufferLength);
  TAsyncHandle WSAAsyncGetServByName(HWND Wnd, UINT Msg, const char* Name, const char* Proto,
                                     char* Buffer, int BufferLength);
  int WSACancelAsyncRequest(TAsyncHandle AsyncHandle);
  int WSAAsyncSelect(TSocket S, HWND Wnd, UINT Msg, int32_t Events);
  TSocket socket(int Af, int Type, int Protocol);
  // Name is a TSockAddrIn, or a TSockAddrIn6 for a socket made with WS_AF_INET6.
  int connect(TSocket S, const TSockAddr* Name, int NameLength);
  int closesocket(TSocket S);
  int recv(TSocket S, char* Buffer, int Length, int Flags);
  int send(TSocket S, const char* Buffer, int Length, int Flags);
  int gethostname(char* Name, int NameLength);
  uint32_t inet_addr(const char* Text);
  // In parentheses: the C library may define htons as a macro.
  uint16_t(htons)(uint16_t Value);

  // The error code (high word) and the FD_ event (low word) of a notification's lParam.
  static uint16_t GetAsyncError(LPARAM Param) {
    return static_cast<uint16_t>((static_cast<uint32_t>(Param) >> 16) & 0xFFFF);
  }
  static uint16_t GetSelectEvent(LPARAM Param) {
    return static_cast<uint16_t>(static_cast<uint32_t>(Param) & 0xFFFF);
  }

  // The module handle of the loaded library; 0 when it is not loaded.
  int32_t LibHandle = 0;

 private:
  template <class Function>
  Function Proc(const char* Name) {
    return reinterpret_cast<Function>(GetProc(Name));
  }
};

// The one instance all socket components share.
extern TqnWinsock Winsock;

KV_PUBLIC_END

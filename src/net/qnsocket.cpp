// The socket component: opening, connecting, closing and cancelling, the waits, the errors,
// and the line and data transfer over the open connection.
#include "net/qnsocket.h"

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "classlib/application.h"
#include "classlib/sysutils.h"
#include "classlib/typinfo.h"
#include "common/exceptions.h"
#include "common/messagetable.h"
#include "net/dialup/qnRasCmp.h"
#include "net/tlssession.h"
#include "os/windows.h"

using namespace kvcl;
using namespace kvwin;

namespace {

// A reply line holds up to 1024 bytes including its line end; the buffer has one byte more.
constexpr int kLineBufferSize = 1025;
constexpr int kLineLimit = kLineBufferSize - 1;
// SendStream hands the stream to send in chunks of up to 2047 bytes.
constexpr int kChunkBufferSize = 2048;
constexpr int kChunkLimit = kChunkBufferSize - 1;
// Over TLS the data goes out in full records instead (RFC 8446 5.1): far fewer records, each
// with its own header and tag.
constexpr int kTlsChunkLimit = TTlsSession::kRecordSize;
// One recv of ciphertext: a whole record with its header and tag.
constexpr int kCiphertextBufferSize = TTlsSession::kRecordSize + 512;
// Read, write, connect and close notifications.
constexpr int32_t kSelectEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;

// Transferred as a percentage of Size, rounded to the nearest integer with halves going to
// the even neighbour. An empty stream is all sent at once: 100.
int32_t ProgressPercent(int64_t transferred, int64_t size) {
  if (size <= 0) return 100;
  int64_t scaled = transferred * 100;
  int64_t quotient = scaled / size;
  int64_t twice_remainder = 2 * (scaled % size);
  if (twice_remainder > size || (twice_remainder == size && (quotient & 1) != 0)) ++quotient;
  return static_cast<int32_t>(quotient);
}

TKvAddress IPv4Address(uint32_t address) {
  TKvAddress result{};
  result.family = WS_AF_INET;
  std::memcpy(result.bytes, &address, 4);
  return result;
}

uint32_t IPv4Of(const TKvAddress& address) {
  uint32_t result;
  std::memcpy(&result, address.bytes, 4);
  return result;
}

// Dotted text for IPv4, RFC 5952 text for IPv6.
std::string AddressText(const TKvAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  int family = address.family == WS_AF_INET6 ? AF_INET6 : AF_INET;
  return inet_ntop(family, address.bytes, text, sizeof text) != nullptr ? text : "";
}

// The Winsock socket address of Target at Port (network byte order), written into Storage,
// which holds either family's; returns its length.
int SocketAddressOf(const TKvAddress& Target, uint16_t Port, TSockAddrIn6& Storage) {
  Storage = TSockAddrIn6{};
  if (Target.family == WS_AF_INET6) {
    Storage.sin6_family = WS_AF_INET6;
    Storage.sin6_port = Port;
    std::memcpy(Storage.sin6_addr, Target.bytes, sizeof Storage.sin6_addr);
    return sizeof Storage;
  }
  TSockAddrIn ipv4{};
  ipv4.sin_family = WS_AF_INET;
  ipv4.sin_port = Port;
  ipv4.sin_addr = IPv4Of(Target);
  std::memcpy(&Storage, &ipv4, sizeof ipv4);
  return sizeof ipv4;
}

// RFC 8305 4: the first address keeps its place, then the families take turns, each in the
// resolver's order, so one family that does not answer costs one attempt, not all of them.
std::vector<TKvAddress> InterleaveFamilies(const std::vector<TKvAddress>& sorted) {
  if (sorted.empty()) return sorted;
  std::vector<TKvAddress> first_family, other_family;
  for (const TKvAddress& address : sorted)
    (address.family == sorted.front().family ? first_family : other_family).push_back(address);
  std::vector<TKvAddress> result;
  for (size_t i = 0; i < std::max(first_family.size(), other_family.size()); ++i) {
    if (i < first_family.size()) result.push_back(first_family[i]);
    if (i < other_family.size()) result.push_back(other_family[i]);
  }
  return result;
}

const TClassInfo& kSocketClass =
    PublishClass<TqnSocket>("TqnSocket")
        .Boolean("WinsockLoaded", &TqnSocket::WinsockLoaded, &TqnSocket::SetWinsockLoaded)
        .Default(false)
        .String("CAFile", &TqnSocket::CAFile)
        .Component(
            "RAS", [](TqnSocket& s) { return s.RAS; }, &TqnSocket::SetRAS);

}  // namespace

TqnSocket::TqnSocket(TComponent* AOwner) : TComponent(AOwner) {
  SocketHandle = -1;
  Canceled = false;
  Counter = new TTimeCounter;
  bool designing = Designing() || (AOwner != nullptr && AOwner->Designing());
  if (!designing) WindowHandle = AllocateHWnd([this](TMessage& Message) { WndProc(Message); });
  StartupCount = 0;
  AsyncHandle = 0;
  HostDone = ServDone = ConnectDone = ReadReady = WriteReady = CloseSeen = false;
  AsyncFailed = false;
  SetWinsockLoaded(false);
}

TqnSocket::~TqnSocket() {
  if (WindowHandle != 0) DeallocateHWnd(WindowHandle);
  WindowHandle = 0;
  // With the library unloaded the provider is gone, and with it every socket and startup.
  if (Winsock.IsLoaded()) {
    try {
      CancelPendingLookup();
      // No socket outlives its component; the events are not fired from the destructor.
      if (SocketHandle != -1) Winsock.closesocket(SocketHandle);
      SocketHandle = -1;
      for (int32_t i = 0; i < StartupCount; ++i) Winsock.WSACleanup();
    } catch (const EWinsockDLLError&) {
      // A provider without one of these functions: nothing more can be released.
    }
  }
  delete Counter;
}

void TqnSocket::SetRAS(TqnRas* Value) {
  RAS = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TqnSocket::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent != nullptr && AComponent == RAS)
    RAS = nullptr;
}

bool TqnSocket::WinsockLoaded() const {
  return Winsock.IsLoaded();
}

void TqnSocket::SetWinsockLoaded(bool Value) {
  if (Value) {
    if (!Winsock.IsLoaded()) Winsock.Load();
  } else {
    Winsock.Unload();
  }
}

void TqnSocket::ResetState() {
  Canceled = false;
  Counter->Expired = false;
  AsyncHandle = 0;
  AsyncFailed = false;
  HostDone = ServDone = ConnectDone = ReadReady = WriteReady = CloseSeen = false;
}

int32_t TqnSocket::GetReplyCode(const std::string& Line) {
  std::optional<int32_t> code = TryStrToInt(std::string_view(Line).substr(0, 3));
  return code ? *code : -1;
}

// ---- Window messages ----------------------------------------------------------------------

void TqnSocket::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_ASYNCHOST:
    case WM_ASYNCSERV:
      (Message.Msg == WM_ASYNCHOST ? HostDone : ServDone) = true;
      AsyncError = TqnWinsock::GetAsyncError(Message.LParam);
      AsyncFailed = AsyncError != 0;
      Message.Result = 0;
      return;
    case WM_ASYNCSELECT:
      Message.Result = 0;
      if (SocketHandle == -1 || static_cast<int32_t>(Message.WParam) != SocketHandle) return;
      AsyncError = TqnWinsock::GetAsyncError(Message.LParam);
      AsyncFailed = AsyncError != 0;
      if (AsyncError != 0) return;  // a notification with an error sets no event flag
      switch (TqnWinsock::GetSelectEvent(Message.LParam)) {
        case FD_READ:
          ReadReady = true;
          break;
        case FD_WRITE:
          WriteReady = true;
          break;
        case FD_CONNECT:
          ConnectDone = true;
          break;
        case FD_CLOSE:
          CloseSeen = true;
          break;
        default:
          break;
      }
      return;
    default:
      Message.Result = DefWindowProcA(WindowHandle, Message.Msg, Message.WParam, Message.LParam);
  }
}

// ---- Waits ------------------------------------------------------------------------------

template <class Condition>
void TqnSocket::WaitUntil(Condition done) {
  Application->ProcessMessages();
  while (!done()) WaitForNextEvent();
}

void TqnSocket::WaitForNextEvent() {
  Application->HandleMessage();
}

void TqnSocket::CancelPendingLookup() {
  if (AsyncHandle == 0) return;
  TAsyncHandle pending = AsyncHandle;
  AsyncHandle = 0;
  Winsock.WSACancelAsyncRequest(pending);
}

// ---- Errors -----------------------------------------------------------------------------

void TqnSocket::RaiseSocketError(uint16_t Code) {
  // A reset or a close by the server has ended the connection: the socket goes with it, so
  // the caller's disconnect does not talk to a server that is gone.
  RaiseSocketErrorAndClose(Code, Code == WSAECONNRESET || Code == SConnectionClosed);
}

void TqnSocket::RaiseSocketErrorAndClose(uint16_t Code, bool CloseFirst) {
  if (Code == 0) return;
  RaiseSocketErrorText(MessageText(Code).value_or("Error #" + IntToStr(Code)), CloseFirst);
}

void TqnSocket::RaiseSocketErrorText(std::string Msg, bool CloseFirst) {
  Counter->Stop();
  if (OnError) OnError(this, Msg);
  if (CloseFirst) Close();
  throw ESocketError(Msg);
}

void TqnSocket::RaiseTlsFailure() {
  std::string Msg = FillPlaceholder(MessageTextOrEmpty(Tls->FailureCode()), Tls->FailureDetail());
  // A broken session cannot carry a QUIT: the connection ends with it.
  RaiseSocketErrorText(Msg, true);
}

void TqnSocket::RaiseTimedOut() {
  Counter->Stop();
  std::string Msg = MessageTextOrEmpty(SOperationTimedOut);
  if (OnError) OnError(this, Msg);  // the handler sees the text; a replacement is not used
  if (AsyncHandle != 0) {
    Winsock.WSACancelAsyncRequest(AsyncHandle);
    AsyncHandle = 0;
  }
  if (Winsock.WSAIsBlocking() != 0) Winsock.WSACancelBlockingCall();
  Close();
  throw ETimedOutError();
}

void TqnSocket::RaiseCanceled() {
  Counter->Stop();
  std::string Msg = MessageTextOrEmpty(SOperationCanceled);
  if (OnError) OnError(this, Msg);  // the handler sees the text; a replacement is not used
  throw ECanceledError();           // Cancel has closed the socket already
}

// ---- Opening and connecting ---------------------------------------------------------------

void TqnSocket::CheckServer() {
  if (Server.empty()) RaiseSocketError(SServerRequired);
}

void TqnSocket::Open() {
  // The dial-up connection comes first; its exceptions pass through unchanged.
  if (RAS != nullptr) RAS->Dial();
  if (OnOpen) OnOpen(this);
  CheckServer();
  if (Winsock.WSAStartup(0x0101, WSAData) != 0) RaiseSocketError(SInvalidWinsockVersion);
  ++StartupCount;
  GetLocalHostName();
  ResolveHost();
  ResolvePort();
  CreateSocket();
}

TServerParts SplitServer(const std::string& Server) {
  TServerParts parts;
  size_t host_end;  // where the text after the host begins
  if (!Server.empty() && Server.front() == '[' && Server.find(']') != std::string::npos) {
    size_t close = Server.find(']');
    parts.Host = Server.substr(1, close - 1);
    host_end = close + 1;
  } else if (std::count(Server.begin(), Server.end(), ':') > 1) {
    parts.Host = Server;  // a bare IPv6 literal: every colon is its own
    return parts;
  } else {
    host_end = std::min(Server.find(':'), Server.size());
    parts.Host = Server.substr(0, host_end);
  }
  if (host_end < Server.size() && Server[host_end] == ':') {
    parts.HasPort = true;
    parts.PortText = Server.substr(host_end + 1);
  }
  return parts;
}

std::string TqnSocket::GetHostPart() const {
  return SplitServer(Server).Host;
}

uint16_t PortNumberOf(const TServerParts& Parts) {
  if (!Parts.HasPort) return 0;
  std::optional<int32_t> port = TryStrToInt(Parts.PortText);
  return port ? static_cast<uint16_t>(static_cast<uint32_t>(*port) & 0xFFFF) : 0;
}

uint16_t TqnSocket::GetPortPart() const {
  return PortNumberOf(SplitServer(Server));
}

void TqnSocket::GetLocalHostName() {
  char name[512] = {};
  if (Winsock.gethostname(name, sizeof name) == WS_SOCKET_ERROR)
    LocalHostName = GetHostPart();
  else
    LocalHostName.assign(name, strnlen(name, sizeof name));
}

void TqnSocket::ResolveHost() {
  std::string host = GetHostPart();
  // A longer name is never cut (the cut name could be another host's): it is not found.
  if (host.size() > 127) RaiseSocketError(WSAHOST_NOT_FOUND);
  char name[128] = {};
  std::memcpy(name, host.data(), host.size());
  HostAddress = Winsock.inet_addr(name);
  if (HostAddress != WS_INADDR_NONE) {  // a dotted address: no lookup
    Addresses = {IPv4Address(HostAddress)};
    return;
  }

  AsyncHandle = Winsock.WSAAsyncGetAddrInfo(WindowHandle, WM_ASYNCHOST, name, HostEntBuffer,
                                            sizeof HostEntBuffer);
  if (AsyncHandle == 0) RaiseSocketError(static_cast<uint16_t>(Winsock.WSAGetLastError()));
  Counter->Start();
  try {
    WaitUntil([this] { return HostDone || Counter->Expired || Canceled; });
  } catch (...) {
    Counter->Stop();
    CancelPendingLookup();
    throw;
  }
  Counter->Stop();
  if (!HostDone) CancelPendingLookup();  // timed out: its answer must not come later
  AsyncHandle = 0;
  if (AsyncFailed)
    RaiseSocketError(AsyncError);
  else if (Counter->Expired)
    RaiseTimedOut();
  else if (Canceled)
    RaiseCanceled();
  Application->ProcessMessages();
  TakeAddressList();
}

void TqnSocket::TakeAddressList() {
  uint32_t count = 0;
  std::memcpy(&count, HostEntBuffer, sizeof count);
  size_t header = offsetof(TKvAddressList, addresses);
  count = std::min<uint32_t>(count, (sizeof HostEntBuffer - header) / sizeof(TKvAddress));
  std::vector<TKvAddress> sorted(count);
  std::memcpy(sorted.data(), HostEntBuffer + header, count * sizeof(TKvAddress));
  std::erase_if(sorted, [](const TKvAddress& address) {
    return address.family != WS_AF_INET && address.family != WS_AF_INET6;
  });
  if (sorted.empty()) RaiseSocketError(SErrorResolvingHost);

  // HostIP and HostAddress keep their Winsock 1.1 meaning: the first IPv4 address.
  auto first_ipv4 = std::find_if(sorted.begin(), sorted.end(), [](const TKvAddress& address) {
    return address.family == WS_AF_INET;
  });
  HostIP = AddressText(first_ipv4 != sorted.end() ? *first_ipv4 : sorted.front());
  if (first_ipv4 != sorted.end()) {
    HostAddress = Winsock.inet_addr(HostIP.c_str());
    if (HostAddress == WS_INADDR_NONE) RaiseSocketError(SErrorResolvingHost);
  }
  Addresses = InterleaveFamilies(sorted);
}

void TqnSocket::ResolvePort() {
  if (GetPortPart() > 0) {
    Port = GetPortPart();
    return;
  }
  if (ServiceName.empty())
    RaiseSocketError(SServiceNameRequired);
  else if (Canceled)
    RaiseCanceled();
  // A longer name is never cut: it counts as a failed lookup.
  if (ServiceName.size() > 63) {
    Port = DefaultPort;
    return;
  }
  char name[64] = {};
  std::memcpy(name, ServiceName.data(), ServiceName.size());
  AsyncHandle = Winsock.WSAAsyncGetServByName(WindowHandle, WM_ASYNCSERV, name, "tcp",
                                              ServEntBuffer, sizeof ServEntBuffer);
  if (AsyncHandle == 0) {
    Port = DefaultPort;
    return;
  }
  Counter->Start();
  try {
    WaitUntil([this] { return ServDone || Canceled || Counter->Expired; });
  } catch (...) {
    Counter->Stop();
    CancelPendingLookup();
    throw;
  }
  Counter->Stop();
  if (!ServDone) CancelPendingLookup();
  AsyncHandle = 0;
  if (AsyncFailed || Counter->Expired) {
    Port = DefaultPort;
    return;
  }
  if (Canceled) RaiseCanceled();
  TServEnt entry;
  std::memcpy(&entry, ServEntBuffer, sizeof entry);
  Port = (Winsock.htons)(static_cast<uint16_t>(entry.s_port));
}

void TqnSocket::CreateSocket() {
  CreateSocketFor(0);
}

void TqnSocket::CreateSocketFor(size_t Index) {
  bool ipv6 = Index < Addresses.size() && Addresses[Index].family == WS_AF_INET6;
  SocketHandle = Winsock.socket(ipv6 ? WS_AF_INET6 : WS_AF_INET, WS_SOCK_STREAM, 0);
  if (SocketHandle == WS_INVALID_SOCKET)
    RaiseSocketError(static_cast<uint16_t>(Winsock.WSAGetLastError()));
}

void TqnSocket::ConnectSocket() {
  if (Canceled) RaiseCanceled();
  // Set by the owner after Open, HostAddress alone names the server.
  if (Addresses.empty()) Addresses = {IPv4Address(HostAddress)};
  // A service lookup that ran out of time leaves the expiry set: the first attempt then
  // ends with the time-out, as a single connect would.
  bool expired_before = Counter->Expired;
  size_t last = Addresses.size() - 1;
  for (size_t index = 0; !ConnectTo(index, index == last, expired_before); ++index) {
    // The next address gets a socket of its family and a time-out and flags of its own;
    // AsyncError keeps the failure seen last.
    Winsock.closesocket(SocketHandle);
    SocketHandle = -1;
    ConnectDone = ReadReady = WriteReady = CloseSeen = AsyncFailed = false;
    Counter->Expired = false;
    CreateSocketFor(index + 1);
  }
  if (ImplicitTLS) StartTLS(GetHostPart());
}

bool TqnSocket::ConnectTo(size_t Index, bool IsLast, bool ExpiredBefore) {
  TSockAddrIn6 storage;
  int address_length = SocketAddressOf(Addresses[Index], (Winsock.htons)(Port), storage);
  const auto* address = reinterpret_cast<const TSockAddr*>(&storage);
  int selected = Winsock.WSAAsyncSelect(SocketHandle, WindowHandle, WM_ASYNCSELECT, kSelectEvents);
  if (selected == WS_SOCKET_ERROR)
    RaiseSocketError(static_cast<uint16_t>(Winsock.WSAGetLastError()));
  AsyncHandle = static_cast<TAsyncHandle>(selected);
  Counter->Start();
  if (Winsock.connect(SocketHandle, address, address_length) == WS_SOCKET_ERROR) {
    int error = Winsock.WSAGetLastError();
    if (error != WSAEWOULDBLOCK) {
      if (IsLast) RaiseSocketError(static_cast<uint16_t>(error));
      Counter->Stop();
      AsyncError = static_cast<uint16_t>(error);
      return false;
    }
  }
  // A connect notification with an error (a refused connection) ends the wait at once.
  WaitUntil([this] { return ConnectDone || Canceled || Counter->Expired || AsyncFailed; });
  Counter->Stop();
  if (Canceled) RaiseCanceled();
  if (Counter->Expired) {
    if (IsLast || ExpiredBefore) RaiseTimedOut();
    return false;
  }
  if (!ConnectDone && AsyncFailed) {
    // The connect has failed for good: like a time-out it closes the socket, so the caller's
    // disconnect does not talk to a server that is not there and the error stays the one seen.
    if (IsLast) RaiseSocketErrorAndClose(AsyncError, true);
    return false;
  }
  return true;
}

void TqnSocket::StartTLS(const std::string& HostName) {
  if (!Connected()) RaiseSocketError(SNotConnected);
  DiscardReceivedBytes();
  Tls = std::make_unique<TTlsSession>();
  TlsBytesInFlight = 0;
  if (!Tls->Start(HostName, CAFile)) RaiseTlsFailure();

  Counter->Start();  // one start for the whole handshake
  bool done = false;
  do {
    TTlsStep step = Tls->Handshake();
    if (step == TTlsStep::tsFailed) RaiseTlsFailure();
    bool moved = ExchangeCiphertext();
    // Done once our last handshake message has left too.
    done = step == TTlsStep::tsDone && !Tls->HasOutgoing();
    if (!done && !moved)
      WaitForNextEvent();
    else
      Application->ProcessMessages();
  } while (!done && !Canceled && !Counter->Expired);
  Counter->Stop();
  if (Canceled)
    RaiseCanceled();
  else if (Counter->Expired)
    RaiseTimedOut();
}

void TqnSocket::DiscardReceivedBytes() {
  char dropped[kCiphertextBufferSize];
  while (Winsock.recv(SocketHandle, dropped, sizeof dropped, 0) > 0) {
  }
}

// ---- Closing and cancelling ---------------------------------------------------------------

void TqnSocket::Close() {
  if (SocketHandle != -1) {
    if (OnClosing) OnClosing(this);
    Winsock.closesocket(SocketHandle);
    SocketHandle = -1;
    Tls.reset();
    if (OnClosed) OnClosed(this);
  }
  // The dial-up connection goes down with every Close, whether or not there was a socket.
  if (RAS != nullptr) RAS->Disconnect();
}

void TqnSocket::Cancel() {
  Canceled = true;
  if (OnCancel) OnCancel(this);
  if (AsyncHandle != 0) {
    Winsock.WSACancelAsyncRequest(AsyncHandle);
    AsyncHandle = 0;
  }
  Close();
}

// ---- Replies, commands and data -------------------------------------------------------------

// Every byte in and out passes these two: TLS sits here and nowhere else.
int TqnSocket::ReceiveBytes(char* Buffer, int Length, int& Error) {
  if (Tls) return ReceiveDecrypted(Buffer, Length, Error);
  int n = Winsock.recv(SocketHandle, Buffer, Length, 0);
  if (n == WS_SOCKET_ERROR) Error = Winsock.WSAGetLastError();
  return n;
}

int TqnSocket::SendBytes(const char* Buffer, int Length, int& Error) {
  if (Tls) return SendEncrypted(Buffer, Length, Error);
  int k = Winsock.send(SocketHandle, Buffer, Length, 0);
  if (k == WS_SOCKET_ERROR) Error = Winsock.WSAGetLastError();
  return k;
}

int TqnSocket::ReceiveDecrypted(char* Buffer, int Length, int& Error) {
  for (;;) {
    int count = 0;
    TTlsStep step = Tls->Read(Buffer, Length, count);
    if (step == TTlsStep::tsDone) return count;
    if (step == TTlsStep::tsClosed) return 0;
    if (step == TTlsStep::tsFailed) RaiseTlsFailure();
    if (!ExchangeCiphertext()) {
      Error = WSAEWOULDBLOCK;
      return WS_SOCKET_ERROR;
    }
  }
}

int TqnSocket::SendEncrypted(const char* Buffer, int Length, int& Error) {
  if (TlsBytesInFlight == 0 && !Tls->HasOutgoing() && Length > 0) {
    TTlsStep step = Tls->Write(Buffer, Length, TlsBytesInFlight);
    if (step == TTlsStep::tsFailed) RaiseTlsFailure();
    if (step == TTlsStep::tsClosed) RaiseSocketError(SConnectionClosed);
  }
  SendCiphertext();
  if (Tls->HasOutgoing() || (TlsBytesInFlight == 0 && Length > 0)) {
    // The record is still on its way (or the session must read first): retry on FD_WRITE.
    ReceiveCiphertext();
    Error = WSAEWOULDBLOCK;
    return WS_SOCKET_ERROR;
  }
  int sent = TlsBytesInFlight;
  TlsBytesInFlight = 0;
  return sent;
}

bool TqnSocket::InputEnded() const {
  return CloseSeen || (Tls != nullptr && Tls->Closed());
}

bool TqnSocket::ExchangeCiphertext() {
  bool sent = SendCiphertext();
  bool received = ReceiveCiphertext();
  return sent || received;
}

bool TqnSocket::SendCiphertext() {
  bool moved = false;
  while (Tls->HasOutgoing()) {
    int length = static_cast<int>(std::min<size_t>(Tls->OutgoingSize(), INT_MAX));
    int k = Winsock.send(SocketHandle, Tls->OutgoingData(), length, 0);
    if (k == WS_SOCKET_ERROR) {
      int error = Winsock.WSAGetLastError();
      if (error == WSAEWOULDBLOCK || Canceled) break;
      RaiseSocketError(static_cast<uint16_t>(error));
    }
    if (k <= 0) break;
    Tls->ConsumeOutgoing(static_cast<size_t>(k));
    moved = true;
  }
  return moved;
}

bool TqnSocket::ReceiveCiphertext() {
  if (Tls->Closed()) return false;
  char buffer[kCiphertextBufferSize];
  int n = Winsock.recv(SocketHandle, buffer, sizeof buffer, 0);
  if (n > 0) {
    Tls->PutReceived(buffer, static_cast<size_t>(n));
    return true;
  }
  if (n == 0) {
    Tls->MarkReceivedEnd();
    return true;
  }
  int error = Winsock.WSAGetLastError();
  if (error != WSAEWOULDBLOCK && !Canceled) RaiseSocketError(static_cast<uint16_t>(error));
  return false;
}

int32_t TqnSocket::ReadLine(std::string& Line) {
  int32_t Result = -1;
  if (!Connected()) RaiseSocketError(SNotConnected);

  Counter->Start();
  // The server's close ends the wait too: what it sent before closing is still read below.
  // Decrypted bytes may wait inside the TLS session while the socket has nothing new.
  WaitUntil([this] {
    return ReadReady || (Tls && Tls->HasPendingInput()) || CloseSeen || Canceled ||
           Counter->Expired || AsyncFailed;
  });
  Counter->Stop();
  if (Canceled)
    RaiseCanceled();
  else if (Counter->Expired)
    RaiseTimedOut();
  else if (AsyncFailed)
    RaiseSocketError(AsyncError);

  Counter->Start();  // one start for the whole line
  ReadReady = false;
  Application->ProcessMessages();

  // One byte per recv. A line longer than the buffer is read on to its LF; its first
  // kLineLimit bytes are kept and the rest is dropped, so no line can overrun the buffer.
  char buffer[kLineBufferSize] = {};
  char dropped = 0;
  int count = 0;
  Line.clear();
  bool found = false;
  int n = 0;
  auto ended = [&] { return found || Canceled || Counter->Expired || (InputEnded() && n == 0); };
  do {
    Application->ProcessMessages();
    char* target = count < kLineLimit ? buffer + count : &dropped;
    int error = 0;
    n = ReceiveBytes(target, 1, error);
    if (n == WS_SOCKET_ERROR) {
      if (error != WSAEWOULDBLOCK && !Canceled) RaiseSocketError(static_cast<uint16_t>(error));
    } else if (n > 0) {
      found = *target == '\n';  // a NUL byte is data like any other
      if (target != &dropped) count += n;
    }
    // Nothing came: wait for the next event (more data, the close, a tick) instead of spinning.
    if (n <= 0 && !ended())
      WaitForNextEvent();
    else
      Application->ProcessMessages();
  } while (!ended());
  Counter->Stop();

  if (found) {
    Line.assign(buffer, static_cast<size_t>(count));
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) Line.pop_back();
    Result = GetReplyCode(Line);
  }
  if (Counter->Expired)
    RaiseTimedOut();
  else if (Canceled)
    RaiseCanceled();
  else if (!found)
    // The data ended before a line end: nothing more will come.
    RaiseSocketError(SConnectionClosed);
  return Result;
}

int32_t TqnSocket::ReadReply() {
  int32_t code = ReadLine(LastReply);
  // RFC 5321 4.2.1: "250-" begins a multi-line reply; the line "250 " ends it. A close by
  // the server before that line raises from ReadLine: a reply cut between its lines fails
  // like one cut inside a line, whether or not the close has been noticed yet.
  if (code > 0 && Pos("-", LastReply) == 4) {
    int32_t next;
    do {
      next = ReadLine(LastReply);
    } while (!(next == code && Pos(" ", LastReply) == 4));
  }
  return code;
}

void TqnSocket::SendLine(const std::string& Line) {
  if (!Connected()) RaiseSocketError(SNotConnected);
  std::string Text = Line + "\r\n";
  Counter->Start();  // one start for the whole line
  size_t sent = 0;
  auto ended = [&] { return sent >= Text.size() || Counter->Expired || Canceled; };
  do {
    Application->ProcessMessages();
    int left = static_cast<int>(std::min<size_t>(Text.size() - sent, INT_MAX));
    int error = 0;
    int k = SendBytes(Text.data() + sent, left, error);
    if (k == WS_SOCKET_ERROR) {
      if (error != WSAEWOULDBLOCK && !Canceled) RaiseSocketError(static_cast<uint16_t>(error));
    } else {
      sent += static_cast<size_t>(k);
    }
    // Nothing went out: wait until sending is possible again (FD_WRITE) or the next tick.
    if (k <= 0 && !ended())
      WaitForNextEvent();
    else
      Application->ProcessMessages();
  } while (!ended());
  Counter->Stop();
  if (Counter->Expired)
    RaiseTimedOut();
  else if (Canceled)
    RaiseCanceled();
}

void TqnSocket::SendStream(TStream& Stream) {
  Stream.SetPosition(0);
  int64_t size = Stream.Size();
  // Over TLS one chunk fills one record; in the clear the chunks stay as they always were.
  const int limit = Tls ? kTlsChunkLimit : kChunkLimit;
  std::vector<char> chunk(static_cast<size_t>(limit) + 1);
  bool last;
  do {
    std::fill(chunk.begin(), chunk.end(), '\0');
    int n = static_cast<int>(Stream.Read(chunk.data(), limit));
    int sent = 0;
    Counter->Start();
    auto ended = [&] { return sent >= n || Counter->Expired || Canceled; };
    do {
      int error = 0;
      int k = SendBytes(chunk.data() + sent, n - sent, error);
      if (k == WS_SOCKET_ERROR) {
        if (error != WSAEWOULDBLOCK && !Canceled) RaiseSocketError(static_cast<uint16_t>(error));
        k = 0;
      }
      if (k > 0) {
        Counter->Start();  // the time-out measures time without progress
        sent += k;
      }
      if (k == 0 && !ended())
        WaitForNextEvent();
      else
        Application->ProcessMessages();
    } while (!ended());
    Counter->Stop();
    last = n < limit;
    int64_t transferred = Stream.Position();
    if (OnProgress)
      OnProgress(this, ProgressPercent(transferred, size), static_cast<int32_t>(transferred));
  } while (!(last || Counter->Expired || Canceled));
  if (Counter->Expired)
    RaiseTimedOut();
  else if (Canceled)
    RaiseCanceled();
  if (OnProgress) OnProgress(this, 0, 0);  // the end of the transfer
}

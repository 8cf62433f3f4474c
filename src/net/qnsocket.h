// The socket component: one TCP connection to the server named in Server, driven without
// blocking the window and without threads. Each step that has to wait is started
// asynchronously with the component's hidden window as the receiver of its completion, and the
// component handles the application's messages until that message, its time-out or a cancel
// ends the wait. Every failure is raised with a message-table text that OnError sees first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classlib/classes.h"
#include "classlib/messages.h"
#include "classlib/streams.h"
#include "common/events.h"
#include "classlib/visibility.h"
#include "net/qnwinsock.h"
#include "util/timecounter.h"

KV_PUBLIC_BEGIN

class TqnRas;       // the dial-up component (net/dialup/qnRasCmp.h)
class TTlsSession;  // the TLS session over the connection (net/tlssession.h)

// The messages of the hidden window.
inline constexpr UINT WM_ASYNCHOST = WM_USER + 148;  // 1172: host-name lookup finished
inline constexpr UINT WM_ASYNCSERV = WM_USER + 149;  // 1173: service lookup finished
inline constexpr UINT WM_ASYNCSELECT =
    WM_USER + 150;  // 1174: socket event (low word), error (high word)

// A socket notification names its socket in wParam; one for a socket that is no longer the
// component's (closed before its queued notifications were handled) is dropped, so it cannot
// set the flags of the next connection.

// Server split into its host and the text of its port (RFC 3986 3.2.2 and 3.2.3):
// "host", "host:port", "[v6]:port", "[v6]", or a bare IPv6 literal (RFC 4291 2.2), which
// has no port because its colons are its own. Without brackets the first colon ends the host.
struct TServerParts {
  std::string Host;
  bool HasPort = false;  // a colon follows the host
  std::string PortText;  // the text after that colon
};
TServerParts SplitServer(const std::string& Server);
// The port the socket connects to for Parts: the number after the colon, taken to 16 bits as a
// Winsock port is; 0 when there is none.
uint16_t PortNumberOf(const TServerParts& Parts);

class TqnSocket : public TComponent {
 public:
  explicit TqnSocket(TComponent* AOwner);
  ~TqnSocket() override;

  // True from the end of Open (before the TCP connection exists) until Close.
  bool Connected() const { return SocketHandle != -1; }

  // Published: reads Winsock.IsLoaded; true loads the library unless it is loaded, false
  // unloads it (for every component: they share the library).
  bool WinsockLoaded() const;
  void SetWinsockLoaded(bool Value);
  // Published: RAS := Value, and this component hears when that one goes away (whatever
  // owns it), which clears RAS.
  void SetRAS(TqnRas* Value);
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // Clears the cancel flag, the expiry and every notification flag (not AsyncError).
  virtual void ResetState();
  // The first three characters of Line as a number, or -1.
  virtual int32_t GetReplyCode(const std::string& Line);
  // Resolves the server's host and port and creates the socket (not yet connected).
  virtual void Open();
  // Closes the socket when there is one.
  virtual void Close();
  // Ends the running wait with ECanceledError; meant to be called from an event handler.
  virtual void Cancel();

  void CheckServer();
  // Makes the TCP connection to the first of Addresses that answers on Port, each tried
  // within TimeOut of its own; a refusal moves on at once, and the last failure is raised.
  // With ImplicitTLS set, the TLS handshake follows at once (RFC 8314 3.3).
  void ConnectSocket();
  // Upgrades the open connection to TLS and verifies the server's certificate for HostName
  // (RFC 3207 4; RFC 6125). Whatever arrived before the handshake is dropped unread. Raises
  // ESocketError naming the cause when the handshake or the verification fails.
  void StartTLS(const std::string& HostName);
  // True while the connection runs over TLS.
  bool TLSActive() const { return Tls != nullptr; }
  // Raises ESocketError with the text numbered Code (a message-table number or a Winsock
  // error code) after OnError has seen it; nothing for 0. A reset (10054) and the server's
  // close (SConnectionClosed) close the socket before the raise.
  void RaiseSocketError(uint16_t Code);
  [[noreturn]] void RaiseTimedOut();
  [[noreturn]] void RaiseCanceled();

  // Reads one line into Line (without its line end); returns its reply code, or -1. When the
  // server has closed and no whole line is left, raises "Connection closed by the server"
  // at once (and closes the socket) instead of waiting for the time-out.
  int32_t ReadLine(std::string& Line);
  // Reads one reply (one line or several) into LastReply; returns the code of its first line.
  int32_t ReadReply();
  // Sends Line followed by CR LF.
  void SendLine(const std::string& Line);
  // Sends every byte of Stream from its start, with progress events.
  void SendStream(TStream& Stream);

  std::string Server;
  uint16_t DefaultPort = 0;
  std::string ServiceName;
  TNotifyEvent OnOpen;
  TNotifyEvent OnClosing;
  TNotifyEvent OnClosed;
  TNotifyEvent OnCancel;
  TkvProgressEvent OnProgress;
  TkvErrorEvent OnError;
  // Published: a file of PEM certificates trusted besides the system's store (a private CA).
  std::string CAFile;
  // TLS from the first byte: ConnectSocket runs the handshake for the host part of Server.
  bool ImplicitTLS = false;
  // The dial-up component used by Open and Close; not owned.
  TqnRas* RAS = nullptr;
  HWND WindowHandle = 0;
  TWSAData WSAData{};
  int32_t SocketHandle = -1;
  TAsyncHandle AsyncHandle = 0;
  TTimeCounter* Counter = nullptr;
  // The host's first IPv4 address (the Winsock 1.1 result) and its text; HostIP names the
  // first IPv6 address when the host has no IPv4 one.
  uint32_t HostAddress = 0;
  std::string HostIP;
  // Every address of the host in the order ConnectSocket tries them (RFC 8305 4).
  std::vector<TKvAddress> Addresses;
  std::string LocalHostName;
  uint16_t Port = 0;
  int32_t StartupCount = 0;
  bool Canceled = false;
  bool HostDone = false;
  bool ServDone = false;
  bool ConnectDone = false;
  bool ReadReady = false;
  bool WriteReady = false;
  bool CloseSeen = false;
  bool AsyncFailed = false;
  uint16_t AsyncError = 0;
  std::string LastReply;

 protected:
  void WndProc(TMessage& Message);
  std::string GetHostPart() const;
  uint16_t GetPortPart() const;
  void GetLocalHostName();
  void ResolveHost();
  void ResolvePort();
  void CreateSocket();
  // The socket of the family of Addresses[Index].
  void CreateSocketFor(size_t Index);

 private:
  // One wait: handles the pending messages, then, while done() is false, blocks until the
  // next message, timer tick or socket event and handles it. Nothing spins.
  template <class Condition>
  void WaitUntil(Condition done);
  // The host's addresses from the address-list lookup's result, in connecting order.
  void TakeAddressList();
  // One attempt of ConnectSocket. True when connected; false when Addresses[Index] did not
  // answer and another address is left (IsLast false); otherwise the failure is raised.
  bool ConnectTo(size_t Index, bool IsLast, bool ExpiredBefore);
  // RaiseSocketError, closing the socket before the raise when CloseFirst is set.
  void RaiseSocketErrorAndClose(uint16_t Code, bool CloseFirst);
  // Raises ESocketError with Msg after OnError has seen (and perhaps changed) it.
  [[noreturn]] void RaiseSocketErrorText(std::string Msg, bool CloseFirst);
  // Blocks until the next event and handles it: a pass of a loop that found nothing to do.
  void WaitForNextEvent();
  // A lookup whose wait ended without its message (time-out, or an exception from a handler)
  // is cancelled, so its answer never arrives for a later wait.
  void CancelPendingLookup();
  // recv and send on the connection, with Winsock's results: -1 with Error set (10035 when
  // nothing could move yet). Over TLS they carry plaintext and send counts a byte only once
  // its record has left; a broken TLS session raises.
  int ReceiveBytes(char* Buffer, int Length, int& Error);
  int SendBytes(const char* Buffer, int Length, int& Error);
  int ReceiveDecrypted(char* Buffer, int Length, int& Error);
  int SendEncrypted(const char* Buffer, int Length, int& Error);
  // Hands the session's bytes to the socket and the socket's bytes to the session; true when
  // anything moved.
  bool ExchangeCiphertext();
  bool SendCiphertext();
  bool ReceiveCiphertext();
  // Reads and drops whatever the socket holds now (RFC 3207 5: nothing received in the clear
  // may be taken as part of the protected session).
  void DiscardReceivedBytes();
  // Ends the session and raises its failure through RaiseSocketError's path.
  [[noreturn]] void RaiseTlsFailure();
  // The peer has closed: the close notification, or the end of the TLS session.
  bool InputEnded() const;

  // The TLS session of the current connection, if it runs over TLS.
  std::unique_ptr<TTlsSession> Tls;
  // Plaintext taken into a record that has not fully left yet.
  int TlsBytesInFlight = 0;

  // The lookups' result buffers; they belong to the component so that no answer can outlive
  // the memory it is written into.
  alignas(8) char HostEntBuffer[MAXGETHOSTSTRUCT] = {};
  alignas(8) char ServEntBuffer[MAXGETHOSTSTRUCT] = {};
};

KV_PUBLIC_END

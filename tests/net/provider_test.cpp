// The Winsock provider module through the binding: notifications with Winsock's rules, the
// asynchronous lookups and their cancellation, startup and cleanup, and the conversions.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "classlib/application.h"
#include "nettest.h"
#include "peers/scriptedpeer.h"

using namespace kvcl;

namespace {

using nettest::PumpUntil;

constexpr UINT kSelectMsg = WM_USER + 150;
constexpr UINT kHostMsg = WM_USER + 148;
constexpr UINT kServMsg = WM_USER + 149;

// A hidden window that keeps every message it gets.
struct Recorder {
  Recorder() {
    wnd = AllocateHWnd([this](TMessage& message) { messages.push_back(message); });
  }
  ~Recorder() { DeallocateHWnd(wnd); }
  int Count(UINT msg, int event = -1) const {
    int count = 0;
    for (const TMessage& m : messages)
      if (m.Msg == msg && (event < 0 || TqnWinsock::GetSelectEvent(m.LParam) == event)) ++count;
    return count;
  }
  const TMessage* Find(UINT msg, int event = -1) const {
    for (const TMessage& m : messages)
      if (m.Msg == msg && (event < 0 || TqnWinsock::GetSelectEvent(m.LParam) == event)) return &m;
    return nullptr;
  }
  HWND wnd;
  std::vector<TMessage> messages;
};

void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// The provider's descriptor for a connection to port on 127.0.0.1: the provider runs in this
// process, so its descriptor is one of ours. -1 when there is none.
int DescriptorConnectedTo(uint16_t port) {
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    if (peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) return fd;
  }
  return -1;
}

// Bytes the system holds in the socket's send queue that were never transmitted.
int UnsentBytes(int fd) {
  int unsent = -1;
  if (ioctl(fd, SIOCOUTQNSD, &unsent) != 0) return -1;
  return unsent;
}

// Bytes sent but not transmitted yet: held by the provider or queued in the system.
int NotTransmitted(int fd) {
  return nettest::ProviderState().HeldBytes + UnsentBytes(fd);
}

// One pass of the loop that blocks: a timer ends it.
void WaitOnce() {
  TTimer timer(nullptr);
  timer.SetInterval(20);
  bool ticked = false;
  timer.OnTimer = [&ticked](TObject*) { ticked = true; };
  while (!ticked) Application->HandleMessage();
}

class Provider : public ::testing::Test {
 protected:
  void SetUp() override {
    Winsock.Unload();
    Winsock.Load();
    nettest::SetLookupTable(nettest::kLookupTable);
    ASSERT_EQ(Winsock.WSAStartup(0x0101, data_), 0);
  }
  void TearDown() override { Winsock.Unload(); }

  // A non-blocking socket with every notification going to the recorder, connecting to port.
  TSocket Connect(uint16_t port) {
    TSocket s = Winsock.socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    EXPECT_NE(s, WS_INVALID_SOCKET);
    EXPECT_EQ(Winsock.WSAAsyncSelect(s, recorder_.wnd, kSelectMsg, 51), 0);
    TSockAddrIn address{};
    address.sin_family = WS_AF_INET;
    address.sin_port = (Winsock.htons)(port);
    address.sin_addr = Winsock.inet_addr("127.0.0.1");
    EXPECT_EQ(Winsock.connect(s, reinterpret_cast<TSockAddr*>(&address), sizeof address),
              WS_SOCKET_ERROR);
    EXPECT_EQ(Winsock.WSAGetLastError(), WSAEWOULDBLOCK);
    return s;
  }
  bool PumpUntilEvent(int event, int count = 1) {
    return PumpUntil([&] { return recorder_.Count(kSelectMsg, event) >= count; });
  }

  TWSAData data_{};
  Recorder recorder_;
};

TEST_F(Provider, ConnectIsNotifiedOnceFollowedByWrite) {
  kvtest::ScriptedPeer peer("sleep 100\n");
  TSocket s = Connect(peer.Port());
  ASSERT_TRUE(PumpUntilEvent(FD_CONNECT));
  PumpFor(200);
  EXPECT_EQ(recorder_.Count(kSelectMsg, FD_CONNECT), 1);
  EXPECT_EQ(recorder_.Count(kSelectMsg, FD_WRITE), 1);
  EXPECT_EQ(recorder_.Count(kSelectMsg, FD_READ), 0);
  const TMessage* connect = recorder_.Find(kSelectMsg, FD_CONNECT);
  EXPECT_EQ(TqnWinsock::GetAsyncError(connect->LParam), 0);
  EXPECT_EQ(static_cast<TSocket>(connect->WParam), s);
  EXPECT_EQ(Winsock.closesocket(s), 0);
}

TEST_F(Provider, ARefusedConnectIsNotifiedWithItsError) {
  TSocket s = Connect(nettest::ClosedPort());
  ASSERT_TRUE(PumpUntilEvent(FD_CONNECT));
  PumpFor(100);
  EXPECT_EQ(recorder_.Count(kSelectMsg), 1);
  EXPECT_EQ(TqnWinsock::GetAsyncError(recorder_.Find(kSelectMsg, FD_CONNECT)->LParam),
            WSAECONNREFUSED);
  // The socket never got connected.
  char buffer[4];
  EXPECT_EQ(Winsock.send(s, "QUIT\r\n", 6, 0), WS_SOCKET_ERROR);
  EXPECT_EQ(Winsock.WSAGetLastError(), WSAENOTCONN);
  EXPECT_EQ(Winsock.recv(s, buffer, sizeof buffer, 0), WS_SOCKET_ERROR);
  EXPECT_EQ(Winsock.WSAGetLastError(), WSAENOTCONN);
  EXPECT_EQ(Winsock.closesocket(s), 0);
}

TEST_F(Provider, ReadIsNotifiedOnceUntilRecvReEnablesIt) {
  kvtest::ScriptedPeer peer("send abc\n");
  TSocket s = Connect(peer.Port());
  ASSERT_TRUE(PumpUntilEvent(FD_READ));
  PumpFor(200);
  EXPECT_EQ(recorder_.Count(kSelectMsg, FD_READ), 1);  // unread data does not repeat it
  char buffer[8] = {};
  ASSERT_EQ(Winsock.recv(s, buffer, 1, 0), 1);
  EXPECT_EQ(buffer[0], 'a');
  ASSERT_TRUE(PumpUntilEvent(FD_READ, 2));  // data remains: notified again
  ASSERT_EQ(Winsock.recv(s, buffer, sizeof buffer, 0), 2);
  EXPECT_EQ(std::string(buffer, 2), "bc");
  PumpFor(200);
  EXPECT_EQ(recorder_.Count(kSelectMsg, FD_READ), 2);  // nothing left: no notification
  EXPECT_EQ(Winsock.recv(s, buffer, 1, 0), WS_SOCKET_ERROR);
  EXPECT_EQ(Winsock.WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(Winsock.closesocket(s), 0);
}

TEST_F(Provider, APeerCloseIsNotifiedOnceWithCodeZero) {
  kvtest::ScriptedPeer peer("reply hi\nclose\n");
  TSocket s = Connect(peer.Port());
  ASSERT_TRUE(PumpUntilEvent(FD_READ));
  char buffer[16];
  EXPECT_EQ(Winsock.recv(s, buffer, sizeof buffer, 0), 4);
  ASSERT_TRUE(PumpUntilEvent(FD_CLOSE));
  EXPECT_EQ(Winsock.recv(s, buffer, sizeof buffer, 0), 0);  // the end of the data
  EXPECT_EQ(Winsock.recv(s, buffer, sizeof buffer, 0), 0);
  PumpFor(100);
  EXPECT_EQ(recorder_.Count(kSelectMsg, FD_CLOSE), 1);
  EXPECT_EQ(TqnWinsock::GetAsyncError(recorder_.Find(kSelectMsg, FD_CLOSE)->LParam), 0);
  EXPECT_EQ(Winsock.closesocket(s), 0);
}

TEST_F(Provider, AResetIsNotifiedAsCloseWith10054) {
  kvtest::ScriptedPeer peer("expect x\nreset\n");
  TSocket s = Connect(peer.Port());
  ASSERT_TRUE(PumpUntilEvent(FD_CONNECT));
  ASSERT_EQ(Winsock.send(s, "x\r\n", 3, 0), 3);
  ASSERT_TRUE(PumpUntilEvent(FD_CLOSE));
  EXPECT_EQ(TqnWinsock::GetAsyncError(recorder_.Find(kSelectMsg, FD_CLOSE)->LParam), WSAECONNRESET);
  char buffer[4];
  EXPECT_EQ(Winsock.recv(s, buffer, sizeof buffer, 0), WS_SOCKET_ERROR);
  EXPECT_EQ(Winsock.WSAGetLastError(), WSAECONNRESET);
  PumpFor(100);
  EXPECT_EQ(recorder_.Count(kSelectMsg, FD_CLOSE), 1);
  EXPECT_EQ(Winsock.closesocket(s), 0);
}

TEST_F(Provider, WriteIsNotifiedAgainAfterASendThatWouldBlock) {
  // The peer lets the window fill, then reads everything.
  kvtest::ScriptedPeer peer("rcvbuf 4096\nsleep 500\n");
  TSocket s = Connect(peer.Port());
  ASSERT_TRUE(PumpUntilEvent(FD_WRITE));
  std::vector<char> block(65536, 'x');
  int sent = 0;
  for (;;) {
    int n = Winsock.send(s, block.data(), static_cast<int>(block.size()), 0);
    if (n == WS_SOCKET_ERROR) break;
    sent += n;
  }
  EXPECT_EQ(Winsock.WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_GT(sent, 0);
  ASSERT_TRUE(PumpUntilEvent(FD_WRITE, 2));
  EXPECT_EQ(Winsock.closesocket(s), 0);
}

// Small sends against a peer that stops reading for a while: they are taken until the buffers
// are full, then "would block", FD_WRITE once there is room, and every byte arrives in order.
TEST_F(Provider, SmallSendsFillUpThenResumeOnWriteAndArriveInOrder) {
  kvtest::ScriptedPeer peer("rcvbuf 4096\nsleep 300\n");
  TSocket s = Connect(peer.Port());
  ASSERT_TRUE(PumpUntilEvent(FD_WRITE));
  std::string sent;
  bool blocked = false;
  while (sent.size() < 4 * 1024 * 1024) {
    std::string text(2047, static_cast<char>('a' + sent.size() / 2047 % 26));  // order shows
    int n = Winsock.send(s, text.data(), static_cast<int>(text.size()), 0);
    if (n == WS_SOCKET_ERROR) {
      ASSERT_EQ(Winsock.WSAGetLastError(), WSAEWOULDBLOCK);
      if (blocked) break;  // the second time: after FD_WRITE had said there was room
      blocked = true;
      int writes = recorder_.Count(kSelectMsg, FD_WRITE);
      ASSERT_TRUE(PumpUntilEvent(FD_WRITE, writes + 1));
      continue;
    }
    sent.append(text, 0, static_cast<size_t>(n));
  }
  EXPECT_TRUE(blocked);
  EXPECT_EQ(Winsock.closesocket(s), 0);
  ASSERT_TRUE(PumpUntil([&] { return peer.Received().size() >= sent.size(); }, 10000));
  EXPECT_TRUE(peer.Received() == sent);
}

// Closing with bytes still held because the peer is not reading: the handle is gone at once,
// and what was held still reaches the peer once it reads again.
TEST_F(Provider, CloseHandsOverWhatIsHeldWhenThePeerReadsAgain) {
  kvtest::ScriptedPeer peer("rcvbuf 4096\nsleep 300\n");
  TSocket s = Connect(peer.Port());
  ASSERT_TRUE(PumpUntilEvent(FD_WRITE));
  std::string sent;
  std::string text(1000, 'z');
  for (;;) {
    int n = Winsock.send(s, text.data(), static_cast<int>(text.size()), 0);
    if (n == WS_SOCKET_ERROR) break;
    sent.append(text, 0, static_cast<size_t>(n));
  }
  ASSERT_EQ(Winsock.WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_GT(nettest::ProviderState().HeldBytes, 0);
  EXPECT_EQ(Winsock.closesocket(s), 0);
  EXPECT_EQ(nettest::ProviderState().OpenSockets, 0);
  ASSERT_TRUE(PumpUntil([&] { return nettest::ProviderState().Watches == 0; }, 10000));
  EXPECT_EQ(nettest::ProviderState().HeldBytes, 0);
  EXPECT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Received().size(), sent.size());
}

TEST_F(Provider, SendsAreHeldUntilTheLoopIsAboutToWait) {
  kvtest::ScriptedPeer peer("expect EHLO me\nreply 250 ok\n");
  TSocket s = Connect(peer.Port());
  ASSERT_TRUE(PumpUntilEvent(FD_WRITE));
  int fd = DescriptorConnectedTo(peer.Port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(Winsock.send(s, "EHLO ", 5, 0), 5);
  ASSERT_EQ(Winsock.send(s, "me\r\n", 4, 0), 4);
  EXPECT_EQ(NotTransmitted(fd), 9);  // coalescing
  Application->ProcessMessages();
  EXPECT_EQ(NotTransmitted(fd), 9);  // dispatching what is ready does not push
  WaitOnce();
  EXPECT_EQ(NotTransmitted(fd), 0);  // the loop pushed before it blocked
  ASSERT_TRUE(PumpUntilEvent(FD_READ));
  char buffer[16] = {};
  EXPECT_EQ(Winsock.recv(s, buffer, sizeof buffer, 0), 8);
  EXPECT_EQ(std::string(buffer, 8), "250 ok\r\n");
  EXPECT_EQ(Winsock.closesocket(s), 0);
  EXPECT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Errors(), std::vector<std::string>{});
  EXPECT_EQ(peer.Received(), "EHLO me\r\n");
}

TEST_F(Provider, ARecvPushesWhatIsHeld) {
  kvtest::ScriptedPeer peer("expect QUIT\n");
  TSocket s = Connect(peer.Port());
  ASSERT_TRUE(PumpUntilEvent(FD_WRITE));
  int fd = DescriptorConnectedTo(peer.Port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(Winsock.send(s, "QUIT\r\n", 6, 0), 6);
  EXPECT_EQ(NotTransmitted(fd), 6);
  char buffer[4];
  EXPECT_EQ(Winsock.recv(s, buffer, sizeof buffer, 0), WS_SOCKET_ERROR);
  EXPECT_EQ(Winsock.WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(NotTransmitted(fd), 0);
  EXPECT_EQ(Winsock.closesocket(s), 0);
  EXPECT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Received(), "QUIT\r\n");
}

TEST_F(Provider, NotificationsStopWithTheSocket) {
  kvtest::ScriptedPeer peer("send abc\n");
  TSocket s = Connect(peer.Port());
  ASSERT_TRUE(PumpUntilEvent(FD_CONNECT));
  EXPECT_EQ(nettest::ProviderState().Watches, 1);
  EXPECT_EQ(Winsock.closesocket(s), 0);
  EXPECT_EQ(Winsock.closesocket(s), WS_SOCKET_ERROR);
  EXPECT_EQ(Winsock.WSAGetLastError(), WSAENOTSOCK);
  size_t before = recorder_.messages.size();
  PumpFor(200);
  EXPECT_EQ(recorder_.Count(kSelectMsg, FD_READ), 0);
  EXPECT_LE(recorder_.messages.size(), before + 1);  // at most what was queued already
  TKvProviderState state = nettest::ProviderState();
  EXPECT_EQ(state.OpenSockets, 0);
  EXPECT_EQ(state.Watches, 0);
}

TEST_F(Provider, AHostLookupWritesAHostEntryBeforeItsMessage) {
  alignas(8) char buffer[MAXGETHOSTSTRUCT];
  TAsyncHandle handle =
      Winsock.WSAAsyncGetHostByName(recorder_.wnd, kHostMsg, "MAIL.test", buffer, sizeof buffer);
  ASSERT_NE(handle, 0u);
  ASSERT_TRUE(PumpUntil([&] { return recorder_.Count(kHostMsg) == 1; }));
  const TMessage& done = *recorder_.Find(kHostMsg);
  EXPECT_EQ(done.WParam, handle);
  EXPECT_EQ(TqnWinsock::GetAsyncError(done.LParam), 0);
  EXPECT_GT(TqnWinsock::GetSelectEvent(done.LParam), sizeof(THostEnt));  // the length used
  THostEnt entry;
  std::memcpy(&entry, buffer, sizeof entry);
  EXPECT_STREQ(entry.h_name, "MAIL.test");
  EXPECT_EQ(entry.h_addrtype, WS_AF_INET);
  EXPECT_EQ(entry.h_length, 4);
  EXPECT_EQ(entry.h_aliases[0], nullptr);
  ASSERT_NE(entry.h_addr_list[0], nullptr);
  EXPECT_EQ(std::memcmp(entry.h_addr_list[0], "\x7F\x00\x00\x01", 4), 0);
  EXPECT_EQ(entry.h_addr_list[1], nullptr);
  EXPECT_EQ(nettest::ProviderState().PendingLookups, 0);
}

TEST_F(Provider, HostNamesResolveThroughTheHostsFileWithoutATable) {
  nettest::SetLookupTable(nullptr);
  alignas(8) char buffer[MAXGETHOSTSTRUCT];
  ASSERT_NE(
      Winsock.WSAAsyncGetHostByName(recorder_.wnd, kHostMsg, "localhost", buffer, sizeof buffer),
      0u);
  ASSERT_TRUE(PumpUntil([&] { return recorder_.Count(kHostMsg) == 1; }));
  ASSERT_EQ(TqnWinsock::GetAsyncError(recorder_.Find(kHostMsg)->LParam), 0);
  THostEnt entry;
  std::memcpy(&entry, buffer, sizeof entry);
  EXPECT_EQ(std::memcmp(entry.h_addr_list[0], "\x7F\x00\x00\x01", 4), 0);
}

TEST_F(Provider, AServiceLookupUsesTheServicesTable) {
  alignas(8) char buffer[MAXGETHOSTSTRUCT];
  ASSERT_NE(
      Winsock.WSAAsyncGetServByName(recorder_.wnd, kServMsg, "smtp", "tcp", buffer, sizeof buffer),
      0u);
  ASSERT_TRUE(PumpUntil([&] { return recorder_.Count(kServMsg) == 1; }));
  ASSERT_EQ(TqnWinsock::GetAsyncError(recorder_.Find(kServMsg)->LParam), 0);
  TServEnt entry;
  std::memcpy(&entry, buffer, sizeof entry);
  EXPECT_STREQ(entry.s_name, "smtp");
  EXPECT_STREQ(entry.s_proto, "tcp");
  EXPECT_EQ((Winsock.htons)(static_cast<uint16_t>(entry.s_port)), 25);
}

TEST_F(Provider, FailedLookupsCarryWinsockErrors) {
  struct Case {
    bool host;
    const char* name;
    int error;
  };
  const Case cases[] = {
      {true, "nowhere.test", WSAHOST_NOT_FOUND},  // not in the table: fails at once
      {true, "gone.test", WSAHOST_NOT_FOUND},
      {true, "", WSAHOST_NOT_FOUND},
      {false, "noserv", WSANO_DATA},
      {false, "no-such-service", WSANO_DATA},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    char buffer[MAXGETHOSTSTRUCT];
    std::memset(buffer, 0x5A, sizeof buffer);
    UINT msg = c.host ? kHostMsg : kServMsg;
    TAsyncHandle handle =
        c.host ? Winsock.WSAAsyncGetHostByName(recorder.wnd, msg, c.name, buffer, sizeof buffer)
               : Winsock.WSAAsyncGetServByName(recorder.wnd, msg, c.name, "tcp", buffer,
                                               sizeof buffer);
    ASSERT_NE(handle, 0u) << c.name;
    ASSERT_TRUE(PumpUntil([&] { return recorder.Count(msg) == 1; })) << c.name;
    EXPECT_EQ(TqnWinsock::GetAsyncError(recorder.Find(msg)->LParam), c.error) << c.name;
    EXPECT_EQ(buffer[0], 0x5A) << c.name;  // nothing written
  }
}

TEST_F(Provider, ABufferTooSmallGetsNoBufferSpaceAndTheSizeNeeded) {
  char buffer[16];
  std::memset(buffer, 0x5A, sizeof buffer);
  ASSERT_NE(
      Winsock.WSAAsyncGetHostByName(recorder_.wnd, kHostMsg, "mail.test", buffer, sizeof buffer),
      0u);
  ASSERT_TRUE(PumpUntil([&] { return recorder_.Count(kHostMsg) == 1; }));
  LPARAM param = recorder_.Find(kHostMsg)->LParam;
  EXPECT_EQ(TqnWinsock::GetAsyncError(param), WSAENOBUFS);
  EXPECT_GT(TqnWinsock::GetSelectEvent(param), sizeof buffer);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 0x5A));
}

TEST_F(Provider, ACancelledLookupNeverWritesIntoTheBufferNorSendsItsMessage) {
  // Cancelled while the lookup thread still waits, and cancelled after it has finished but
  // before its completion was dispatched.
  for (const char* name : {"slow.test", "mail.test"}) {
    Recorder recorder;
    char buffer[MAXGETHOSTSTRUCT];
    std::memset(buffer, 0x5A, sizeof buffer);
    TAsyncHandle handle =
        Winsock.WSAAsyncGetHostByName(recorder.wnd, kHostMsg, name, buffer, sizeof buffer);
    ASSERT_NE(handle, 0u);
    if (std::string(name) == "mail.test") usleep(100 * 1000);  // the thread has posted by now
    EXPECT_EQ(Winsock.WSACancelAsyncRequest(handle), 0);
    EXPECT_EQ(nettest::ProviderState().PendingLookups, 0);
    PumpFor(300);
    EXPECT_EQ(recorder.Count(kHostMsg), 0) << name;
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 0x5A)) << name;
    EXPECT_EQ(Winsock.WSACancelAsyncRequest(handle), WS_SOCKET_ERROR);
    EXPECT_EQ(Winsock.WSAGetLastError(), WSAEINVAL);
  }
}

TEST_F(Provider, TheLastCleanupClosesSocketsAndCancelsLookups) {
  ASSERT_EQ(Winsock.WSAStartup(0x0101, data_), 0);
  TKvProviderState state = nettest::ProviderState();
  EXPECT_EQ(state.StartupCount, 2);
  char buffer[MAXGETHOSTSTRUCT];
  ASSERT_NE(
      Winsock.WSAAsyncGetHostByName(recorder_.wnd, kHostMsg, "slow.test", buffer, sizeof buffer),
      0u);
  TSocket s = Winsock.socket(WS_AF_INET, WS_SOCK_STREAM, 0);
  ASSERT_NE(s, WS_INVALID_SOCKET);
  EXPECT_EQ(Winsock.WSACleanup(), 0);
  state = nettest::ProviderState();
  EXPECT_EQ(state.OpenSockets, 1);
  EXPECT_EQ(state.PendingLookups, 1);
  EXPECT_EQ(Winsock.WSACleanup(), 0);
  state = nettest::ProviderState();
  EXPECT_EQ(state.StartupCount, 0);
  EXPECT_EQ(state.CleanupCalls, 2);
  EXPECT_EQ(state.OpenSockets, 0);
  EXPECT_EQ(state.PendingLookups, 0);
  // Without a startup every function but the conversions fails.
  EXPECT_EQ(Winsock.socket(WS_AF_INET, WS_SOCK_STREAM, 0), WS_INVALID_SOCKET);
  EXPECT_EQ(Winsock.WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(Winsock.closesocket(s), WS_SOCKET_ERROR);
  EXPECT_EQ(Winsock.WSACleanup(), WS_SOCKET_ERROR);
  EXPECT_EQ((Winsock.htons)(25), htons(25));
  EXPECT_EQ(Winsock.WSAStartup(0x0101, data_), 0);  // for TearDown's symmetry
}

TEST_F(Provider, StartupRefusesVersionsBelowOnePointOne) {
  TWSAData data{};
  EXPECT_EQ(Winsock.WSAStartup(0x0001, data), WSAVERNOTSUPPORTED);
  EXPECT_EQ(data.wHighVersion, 0x0101);
  EXPECT_EQ(Winsock.WSAStartup(0x0202, data), 0);  // a later version gets 1.1
  EXPECT_EQ(data.wVersion, 0x0101);
  EXPECT_EQ(Winsock.WSACleanup(), 0);
}

TEST_F(Provider, UnloadingWithASocketAndALookupPendingReleasesBoth) {
  char buffer[MAXGETHOSTSTRUCT];
  std::memset(buffer, 0x5A, sizeof buffer);
  ASSERT_NE(
      Winsock.WSAAsyncGetHostByName(recorder_.wnd, kHostMsg, "slow.test", buffer, sizeof buffer),
      0u);
  Connect(nettest::ClosedPort());
  Winsock.Unload();  // the provider closes its socket and cancels its lookup
  PumpFor(200);
  EXPECT_EQ(recorder_.Count(kHostMsg), 0);
  EXPECT_EQ(buffer[0], 0x5A);
  Winsock.Load();
  EXPECT_EQ(nettest::ProviderState().OpenSockets, 0);
}

TEST_F(Provider, UnloadingNeverWaitsForALookupThreadAndALateOneFindsNothingFreed) {
  // stuck.test plays a name server that does not answer for a long time; late.test one that
  // answers shortly after the provider has gone, so its thread finishes with the provider's
  // code unloaded and its request cancelled (a crash or a report of the sanitizers here).
  nettest::SetLookupTable("host stuck.test 127.0.0.1 20000\nhost late.test 127.0.0.1 300\n");
  char stuck[MAXGETHOSTSTRUCT];
  char late[MAXGETHOSTSTRUCT];
  std::memset(stuck, 0x5A, sizeof stuck);
  std::memset(late, 0x5A, sizeof late);
  ASSERT_NE(
      Winsock.WSAAsyncGetHostByName(recorder_.wnd, kHostMsg, "stuck.test", stuck, sizeof stuck),
      0u);
  ASSERT_NE(Winsock.WSAAsyncGetHostByName(recorder_.wnd, kHostMsg, "late.test", late, sizeof late),
            0u);
  auto started = std::chrono::steady_clock::now();
  Winsock.Unload();
  // A hang detector: waiting for stuck.test's thread would take 20 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  PumpFor(800);  // late.test's thread finishes meanwhile
  EXPECT_EQ(recorder_.Count(kHostMsg), 0);
  EXPECT_EQ(std::string(stuck, sizeof stuck), std::string(sizeof stuck, 0x5A));
  EXPECT_EQ(std::string(late, sizeof late), std::string(sizeof late, 0x5A));
  Winsock.Load();  // a fresh provider, with nothing of the old one's
  EXPECT_EQ(nettest::ProviderState().PendingLookups, 0);
}

TEST(ProviderSettings, TheEnvironmentSetsTheLookupTableWhenTheProviderLoads) {
  Winsock.Unload();
  setenv("KV_WSOCK_LOOKUPS", "host env.test 10.1.2.3; serv envserv 2626", 1);
  Winsock.Load();
  unsetenv("KV_WSOCK_LOOKUPS");
  TWSAData data{};
  ASSERT_EQ(Winsock.WSAStartup(0x0101, data), 0);
  Recorder recorder;
  alignas(8) char host[MAXGETHOSTSTRUCT];
  alignas(8) char service[MAXGETHOSTSTRUCT];
  ASSERT_NE(Winsock.WSAAsyncGetHostByName(recorder.wnd, kHostMsg, "env.test", host, sizeof host),
            0u);
  ASSERT_NE(Winsock.WSAAsyncGetServByName(recorder.wnd, kServMsg, "envserv", "tcp", service,
                                          sizeof service),
            0u);
  ASSERT_TRUE(PumpUntil([&] { return recorder.Count(kHostMsg) + recorder.Count(kServMsg) == 2; }));
  THostEnt entry;
  std::memcpy(&entry, host, sizeof entry);
  EXPECT_EQ(std::memcmp(entry.h_addr_list[0], "\x0A\x01\x02\x03", 4), 0);
  TServEnt serv;
  std::memcpy(&serv, service, sizeof serv);
  EXPECT_EQ((Winsock.htons)(static_cast<uint16_t>(serv.s_port)), 2626);
  // A table that does not parse is refused and the one in use is kept.
  auto set = reinterpret_cast<TKvSetLookupTableFunction>(Winsock.GetProc("KvSetLookupTable"));
  EXPECT_EQ(set("host only-a-name"), WS_SOCKET_ERROR);
  EXPECT_EQ(set("host bad.test 1.2.3.999"), WS_SOCKET_ERROR);
  EXPECT_EQ(set("route a b"), WS_SOCKET_ERROR);
  ASSERT_NE(Winsock.WSAAsyncGetHostByName(recorder.wnd, kHostMsg, "env.test", host, sizeof host),
            0u);
  ASSERT_TRUE(PumpUntil([&] { return recorder.Count(kHostMsg) == 2; }));
  EXPECT_EQ(TqnWinsock::GetAsyncError(recorder.messages.back().LParam), 0);
  EXPECT_EQ(Winsock.WSACleanup(), 0);
  Winsock.Unload();
}

TEST(ProviderConversions, DottedAddressesAsWinsockReadsThem) {
  Winsock.Unload();
  Winsock.Load();
  struct Case {
    const char* text;
    uint32_t host_order;  // 0xFFFFFFFF: INADDR_NONE
  };
  const Case cases[] = {
      {"10.0.0.5", 0x0A000005},   {"127.0.0.1", 0x7F000001}, {"127.1", 0x7F000001},
      {"0x7f.1", 0x7F000001},     {"010.0.0.1", 0x08000001}, {"1.2.65535", 0x0102FFFF},
      {"3232235777", 0xC0A80101}, {"1.2.3.4.5", 0xFFFFFFFF}, {"256.1.1.1", 0xFFFFFFFF},
      {"", 0xFFFFFFFF},           {"1.2.3.4 ", 0xFFFFFFFF},  {"localhost", 0xFFFFFFFF},
      {"1..2", 0xFFFFFFFF},       {"08.1.1.1", 0xFFFFFFFF},  {"255.255.255.255", 0xFFFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(Winsock.inet_addr(c.text), htonl(c.host_order)) << c.text;
  EXPECT_EQ((Winsock.htons)(0x0019), 0x1900);
  Winsock.Unload();
}

TEST(ProviderConversions, HostNameFitsOrFails) {
  Winsock.Unload();
  Winsock.Load();
  TWSAData data{};
  ASSERT_EQ(Winsock.WSAStartup(0x0101, data), 0);
  char name[512];
  std::memset(name, 0x5A, sizeof name);
  ASSERT_EQ(Winsock.gethostname(name, sizeof name), 0);
  size_t length = strnlen(name, sizeof name);
  ASSERT_LT(length, sizeof name);
  EXPECT_GT(length, 0u);
  char small[1];
  EXPECT_EQ(Winsock.gethostname(small, sizeof small), WS_SOCKET_ERROR);
  EXPECT_EQ(Winsock.WSAGetLastError(), WSAEFAULT);
  Winsock.Unload();
}

}  // namespace

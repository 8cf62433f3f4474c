// IPv6 in the socket component and the provider: the Server text with IPv6 literals
// (RFC 3986 3.2.2), host names that resolve to several addresses of both families, the order
// they are tried in (RFC 8305 4) and the fall-through from an address that refuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/exceptions.h"
#include "nettest.h"
#include "peers/scriptedpeer.h"

using namespace kvcl;

namespace {

using nettest::EventLog;
using nettest::NewSocket;
using nettest::Raised;
using Loopback = kvtest::ScriptedPeer::Loopback;

#define SKIP_WITHOUT_IPV6_LOOPBACK()            \
  if (!kvtest::ScriptedPeer::CanListenOnIPv6()) \
  GTEST_SKIP() << "this machine cannot bind ::1, so nothing can listen there"

// A port where nothing listens, on 127.0.0.1 or ::1.
uint16_t ClosedPort(Loopback where) {
  if (where == Loopback::kIPv4) return nettest::ClosedPort();
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin6_port);
}

std::vector<std::string> AddressTexts(const TqnSocket& socket) {
  std::vector<std::string> texts;
  for (const TKvAddress& address : socket.Addresses) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(address.family == WS_AF_INET6 ? AF_INET6 : AF_INET, address.bytes, text, sizeof text);
    texts.emplace_back(text);
  }
  return texts;
}

// The test table and the names of this file.
std::string LookupTable(const std::string& more = "") {
  return std::string(nettest::kLookupTable) +
         "host six.test ::1\n"
         "host dual.test ::1,127.0.0.1\n"
         "host mixed.test ::1,::2,127.0.0.1,127.0.0.2\n"
         "host fourfirst.test 127.0.0.1,::1\n" +
         more;
}

TEST(ServerText, SplitsIntoHostAndPort) {
  struct Case {
    const char* server;
    const char* host;
    bool has_port;
    const char* port_text;
  };
  const Case cases[] = {
      {"mail.test", "mail.test", false, ""},
      {"mail.test:587", "mail.test", true, "587"},
      {"10.0.0.5:2525", "10.0.0.5", true, "2525"},
      {"mail.test:abc", "mail.test", true, "abc"},
      {"[2001:db8::1]:587", "2001:db8::1", true, "587"},
      {"[::1]", "::1", false, ""},
      {"[::1]:", "::1", true, ""},
      {"2001:db8::1", "2001:db8::1", false, ""},  // bare: the colons are the address's
      {"::1", "::1", false, ""},
      {"[::1", "[::1", false, ""},  // no closing bracket: taken whole, and found nowhere
      {"", "", false, ""},
  };
  for (const Case& c : cases) {
    TServerParts parts = SplitServer(c.server);
    EXPECT_EQ(parts.Host, c.host) << c.server;
    EXPECT_EQ(parts.HasPort, c.has_port) << c.server;
    EXPECT_EQ(parts.PortText, c.port_text) << c.server;
  }
}

TEST(SocketComponentIPv6, OpenResolvesEveryAddressInConnectingOrder) {
  struct Case {
    const char* server;
    uint16_t port;
    std::vector<std::string> addresses;
    const char* host_ip;
  };
  const Case cases[] = {
      {"[::1]:2525", 2525, {"::1"}, "::1"},
      {"[2001:db8::1]:587", 587, {"2001:db8::1"}, "2001:db8::1"},
      {"2001:db8::1", 25, {"2001:db8::1"}, "2001:db8::1"},
      {"six.test:25", 25, {"::1"}, "::1"},
      // HostIP keeps naming the first IPv4 address, as the Winsock 1.1 lookup did.
      {"dual.test:25", 25, {"::1", "127.0.0.1"}, "127.0.0.1"},
      // The families take turns after the first address.
      {"mixed.test:25", 25, {"::1", "127.0.0.1", "::2", "127.0.0.2"}, "127.0.0.1"},
      {"mail.test:25", 25, {"127.0.0.1"}, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    auto socket = NewSocket();
    std::string table = LookupTable("serv smtp 25\n");
    nettest::SetLookupTable(table.c_str());
    socket->Server = c.server;
    socket->ServiceName = "smtp";
    socket->ResetState();
    socket->Open();
    EXPECT_EQ(socket->Port, c.port) << c.server;
    EXPECT_EQ(AddressTexts(*socket), c.addresses) << c.server;
    EXPECT_EQ(socket->HostIP, c.host_ip) << c.server;
    EXPECT_TRUE(socket->Connected()) << c.server;
    socket->Close();
  }
}

TEST(SocketComponentIPv6, ATableEntryThatDoesNotParseIsRefused) {
  auto socket = NewSocket();
  auto set_table =
      reinterpret_cast<TKvSetLookupTableFunction>(nettest::ProviderFunction("KvSetLookupTable"));
  const char* bad_tables[] = {"host x.test ::1,nonsense\n", "host x.test ::1,\n",
                              "host x.test 1:2:3:4:5:6:7:8:9\n"};
  for (const char* table : bad_tables) EXPECT_EQ(set_table(table), -1) << table;
  EXPECT_EQ(set_table("host x.test 2001:db8::1,10.0.0.1\n"), 0);
}

TEST(SocketComponentIPv6, AHostWithoutIPv4AddressesIsNoWinsock11Host) {
  auto socket = NewSocket();
  std::string table = LookupTable();
  nettest::SetLookupTable(table.c_str());
  alignas(8) char buffer[MAXGETHOSTSTRUCT] = {};
  bool done = false;
  uint16_t error = 0;
  HWND window = AllocateHWnd([&](TMessage& message) {
    done = true;
    error = TqnWinsock::GetAsyncError(message.LParam);
  });
  ASSERT_EQ(Winsock.WSAStartup(0x0101, socket->WSAData), 0);
  ASSERT_NE(Winsock.WSAAsyncGetHostByName(window, WM_USER, "six.test", buffer, sizeof buffer), 0u);
  EXPECT_TRUE(nettest::PumpUntil([&] { return done; }));
  EXPECT_EQ(error, WSANO_DATA);
  Winsock.WSACleanup();
  DeallocateHWnd(window);
}

// A peer that greets and takes QUIT, and the conversation with it.
const char kGreetAndQuit[] = "reply 220 ready\nexpect QUIT\nreply 221 bye\n";

void TalkTo(TqnSocket& socket, kvtest::ScriptedPeer& peer) {
  EXPECT_EQ(socket.ReadReply(), 220);
  socket.SendLine("QUIT");
  EXPECT_EQ(socket.ReadReply(), 221);
  socket.Close();
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];
}

TEST(SocketComponentIPv6, ConnectsToAnIPv6LiteralAndToANameThatResolvesToItFirst) {
  SKIP_WITHOUT_IPV6_LOOPBACK();
  struct Case {
    std::string host;  // followed by ":" and the peer's port
  };
  const Case cases[] = {{"[::1]"}, {"six.test"}, {"dual.test"}};
  for (const Case& c : cases) {
    kvtest::ScriptedPeer peer(kGreetAndQuit, Loopback::kIPv6);
    auto socket = NewSocket();
    std::string table = LookupTable();
    nettest::SetLookupTable(table.c_str());
    socket->Server = c.host + ":" + std::to_string(peer.Port());
    socket->ResetState();
    socket->Open();
    socket->ConnectSocket();
    EXPECT_TRUE(socket->ConnectDone) << c.host;
    TalkTo(*socket, peer);
  }
}

TEST(SocketComponentIPv6, AnAddressThatRefusesFallsThroughToTheNextAtOnce) {
  SKIP_WITHOUT_IPV6_LOOPBACK();
  struct Case {
    const char* name;  // whose first address refuses
    Loopback peer_on;  // where the second address is answered
  };
  const Case cases[] = {{"fourfirst.test", Loopback::kIPv6}, {"dual.test", Loopback::kIPv4}};
  for (const Case& c : cases) {
    kvtest::ScriptedPeer peer(kGreetAndQuit, c.peer_on);
    auto socket = NewSocket();
    socket->Counter->TimeOut = 30;  // a refusal must not wait for the time-out
    std::string table = LookupTable();
    nettest::SetLookupTable(table.c_str());
    EventLog log;
    log.Attach(*socket);
    socket->Server = std::string(c.name) + ":" + std::to_string(peer.Port());
    socket->ResetState();
    socket->Open();
    auto start = std::chrono::steady_clock::now();
    socket->ConnectSocket();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25)) << c.name;
    EXPECT_TRUE(socket->ConnectDone) << c.name;
    TalkTo(*socket, peer);
    // The refusal on the way is no error of the connection: nothing is reported.
    EXPECT_EQ(log.Events, (std::vector<std::string>{"open", "closing", "closed"})) << c.name;
    EXPECT_EQ(nettest::ProviderState().OpenSockets, 0) << c.name;
  }
}

// A listener on 127.0.0.1:port that never answers a new connection: its accept queue (of one)
// is filled, so the system drops further connection requests without a reply.
class SilentListener {
 public:
  explicit SilentListener(uint16_t port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bound_ = bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             listen(listen_fd_, 0) == 0;
    filler_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (bound_)
      bound_ = connect(filler_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SilentListener() {
    close(filler_fd_);
    close(listen_fd_);
  }
  bool Ready() const { return bound_; }

 private:
  int listen_fd_ = -1;
  int filler_fd_ = -1;
  bool bound_ = false;
};

TEST(SocketComponentIPv6, AnAddressThatDoesNotAnswerTimesOutAndTheNextGetsItsOwnTimeOut) {
  SKIP_WITHOUT_IPV6_LOOPBACK();
  kvtest::ScriptedPeer peer(kGreetAndQuit, Loopback::kIPv6);
  SilentListener silent(peer.Port());
  if (!silent.Ready()) GTEST_SKIP() << "127.0.0.1:" << peer.Port() << " is taken";
  auto socket = NewSocket();  // TimeOut 1
  std::string table = LookupTable();
  nettest::SetLookupTable(table.c_str());
  EventLog log;
  log.Attach(*socket);
  socket->Server = "fourfirst.test:" + std::to_string(peer.Port());
  socket->ResetState();
  socket->Open();
  socket->ConnectSocket();
  EXPECT_TRUE(socket->ConnectDone);
  EXPECT_FALSE(socket->Counter->Expired);  // the expiry of the first address is not kept
  TalkTo(*socket, peer);
  EXPECT_EQ(log.Events, (std::vector<std::string>{"open", "closing", "closed"}));
}

TEST(SocketComponentIPv6, WhenEveryAddressRefusesTheLastRefusalIsRaised) {
  SKIP_WITHOUT_IPV6_LOOPBACK();
  auto socket = NewSocket();
  // One port closed on both loopbacks: the table's two addresses both refuse.
  uint16_t port = ClosedPort(Loopback::kIPv6);
  std::string table = LookupTable();
  nettest::SetLookupTable(table.c_str());
  EventLog log;
  log.Attach(*socket);
  socket->Server = "fourfirst.test:" + std::to_string(port);
  socket->ResetState();
  socket->Open();
  EXPECT_EQ(Raised<ESocketError>([&] { socket->ConnectSocket(); }), "[10061] Connection refused");
  EXPECT_EQ(socket->AsyncError, WSAECONNREFUSED);
  EXPECT_FALSE(socket->Connected());
  EXPECT_EQ(log.Events, (std::vector<std::string>{"open", "error:[10061] Connection refused",
                                                  "closing", "closed"}));
  EXPECT_EQ(nettest::ProviderState().OpenSockets, 0);
}

TEST(ProviderIPv6, ASocketConnectsOnlyToAnAddressOfItsFamily) {
  auto socket = NewSocket();
  ASSERT_EQ(Winsock.WSAStartup(0x0101, socket->WSAData), 0);
  struct Case {
    int socket_family;
    int address_family;
    int address_length;
    int error;
  };
  const Case cases[] = {
      {WS_AF_INET6, WS_AF_INET, sizeof(TSockAddrIn6), WSAEAFNOSUPPORT},
      {WS_AF_INET, WS_AF_INET6, sizeof(TSockAddrIn), WSAEAFNOSUPPORT},
      {WS_AF_INET6, WS_AF_INET6, sizeof(TSockAddrIn), WSAEFAULT},  // too short for IPv6
  };
  for (const Case& c : cases) {
    TSocket s = Winsock.socket(c.socket_family, WS_SOCK_STREAM, 0);
    ASSERT_NE(s, WS_INVALID_SOCKET);
    TSockAddrIn6 address{};
    address.sin6_family = static_cast<uint16_t>(c.address_family);
    EXPECT_EQ(Winsock.connect(s, reinterpret_cast<const TSockAddr*>(&address), c.address_length),
              WS_SOCKET_ERROR);
    EXPECT_EQ(Winsock.WSAGetLastError(), c.error) << c.socket_family << " " << c.address_family;
    Winsock.closesocket(s);
  }
  EXPECT_EQ(Winsock.socket(99, WS_SOCK_STREAM, 0), WS_INVALID_SOCKET);
  EXPECT_EQ(Winsock.WSAGetLastError(), WSAEAFNOSUPPORT);
  Winsock.WSACleanup();
}

}  // namespace

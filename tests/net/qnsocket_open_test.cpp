// The socket component's connection steps against the scripted peer: the server text, the
// lookups, connecting, closing, cancelling, the errors and their texts, startup and cleanup.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "classlib/typinfo.h"
#include "common/exceptions.h"
#include "nettest.h"
#include "peers/scriptedpeer.h"

using namespace kvcl;
using namespace kvwin;

namespace {

using nettest::Raised;

using nettest::EventLog;
using nettest::NewSocket;

// Takes a TqnSocket from an idle component to its destructor and checks what the steps leave in
// its fields, its events and the exceptions it raises. A typical test sets Server and ServiceName,
// calls ResetState and then Open, which works out the address and port; only some go on to
// ConnectSocket, which reaches for the peer. EventLog records the events in the order they fire,
// so the expected lists also fix that order. The Winsock object and the counters behind
// ProviderState are shared by the sockets, so a test that changes them can affect others.
TEST(SocketComponent, StartsIdleWithItsWindowAndCounter) {
  auto socket = NewSocket();
  EXPECT_FALSE(socket->Connected());
  EXPECT_EQ(socket->SocketHandle, -1);
  EXPECT_NE(socket->WindowHandle, 0u);
  EXPECT_TRUE(IsWindow(socket->WindowHandle));
  EXPECT_EQ(socket->StartupCount, 0);
  EXPECT_EQ(socket->AsyncHandle, 0u);
  EXPECT_EQ(socket->DefaultPort, 0);
  EXPECT_EQ(socket->RAS, nullptr);
  EXPECT_TRUE(socket->LastReply.empty());
  TqnSocket fresh(nullptr);  // the constructor sets WinsockLoaded to false through its setter
  EXPECT_EQ(fresh.Counter->TimeOut, 60);
  EXPECT_FALSE(fresh.WinsockLoaded());
  // Winsock is one shared object, so the setter called while building the second component leaves
  // the library unloaded for the first one too. That is why the checks on the first socket come
  // before it.
  EXPECT_FALSE(Winsock.IsLoaded());
}

// The properties are reached by name through the class information rather than through the C++
// members, so renaming a published property breaks this test even when the code still compiles.
TEST(SocketComponent, PublishesWinsockLoadedAndRas) {
  const TClassInfo* info = ClassInfoOf(typeid(TqnSocket));
  ASSERT_NE(info, nullptr);
  const TPropInfo* loaded = info->FindProperty("WinsockLoaded");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Kind, TPropKind::pkBoolean);
  EXPECT_EQ(loaded->Default, 0);
  const TPropInfo* ras = info->FindProperty("RAS");
  ASSERT_NE(ras, nullptr);
  EXPECT_EQ(ras->Kind, TPropKind::pkComponent);

  TqnSocket socket(nullptr);
  loaded->SetOrdinal(socket, 1);  // what reading a form description does
  EXPECT_TRUE(Winsock.IsLoaded());
  EXPECT_EQ(loaded->GetOrdinal(socket), 1);
  // Setting it back to 0 tests the other direction and also leaves the shared library unloaded.
  loaded->SetOrdinal(socket, 0);
  EXPECT_FALSE(Winsock.IsLoaded());
}

// Server holds both the address and the port, so Open has nothing to look up: HostDone and
// ServDone, which lookup answers set, stay false.
TEST(SocketComponent, ADottedAddressWithAPortNeedsNoLookup) {
  auto socket = NewSocket();
  socket->Server = "10.0.0.5:2525";
  // A marker value: HostIP is written only when a host lookup answers, so it must survive this
  // Open.
  socket->HostIP = "unchanged";
  socket->ResetState();
  socket->Open();
  // Connected() is already true here although ConnectSocket was not called. It tells that the
  // component has an open socket, not that a peer has answered.
  EXPECT_TRUE(socket->Connected());
  EXPECT_EQ(socket->HostAddress, htonl(0x0A000005));
  EXPECT_EQ(socket->Port, 2525);
  EXPECT_EQ(socket->HostIP, "unchanged");
  EXPECT_FALSE(socket->HostDone);
  EXPECT_FALSE(socket->ServDone);
  EXPECT_FALSE(socket->LocalHostName.empty());
  socket->Close();
  EXPECT_FALSE(socket->Connected());
}

TEST(SocketComponent, AHostNameAndTheSmtpServiceTakeTwoLookupMessages) {
  auto socket = NewSocket();
  nettest::SetLookupTable(nullptr);  // localhost through /etc/hosts, smtp through /etc/services
  socket->Server = "localhost";
  socket->ServiceName = "smtp";
  socket->ResetState();
  // Open returns only after both answers have arrived, so the flags and results can be checked
  // right away without pumping messages.
  socket->Open();
  EXPECT_TRUE(socket->HostDone);
  EXPECT_TRUE(socket->ServDone);
  EXPECT_EQ(socket->HostIP, "127.0.0.1");
  EXPECT_EQ(socket->HostAddress, htonl(0x7F000001));
  EXPECT_EQ(socket->Port, 25);
  // Zero means that no lookup is pending; the handle of the last one must not linger after its
  // answer.
  EXPECT_EQ(socket->AsyncHandle, 0u);
  socket->Close();
}

// The text after the colon is read as a whole number, with leading blanks skipped and $ marking
// hexadecimal, so $1F is 31. 70000 keeps its low 16 bits, 70000 - 65536 = 4464. 65536 keeps 0,
// which counts as no port, so the smtp service supplies 25 just as it does for an empty text.
TEST(SocketComponent, PortTextsAfterTheColon) {
  struct Case {
    const char* server;
    uint16_t port;
  };
  // Not a positive number: the service lookup decides. Above 65535: the low 16 bits.
  const Case cases[] = {
      {"mail.test:abc", 25},
      {"mail.test:0", 25},
      {"mail.test:", 25},
      {"mail.test:2525", 2525},
      {"mail.test:70000", 70000 & 0xFFFF},
      {"mail.test:$1F", 31},
      {"mail.test: 26", 26},
      {"mail.test:65536", 25},
      {"mail.test:25x", 25},
  };
  for (const Case& c : cases) {
    // A new component for each case, so a port found by one case cannot pass for the result of the
    // next.
    auto socket = NewSocket();
    socket->Server = c.server;
    socket->ServiceName = "smtp";
    socket->ResetState();
    socket->Open();
    EXPECT_EQ(socket->Port, c.port) << c.server;
    EXPECT_EQ(socket->HostIP, "127.0.0.1") << c.server;
    socket->Close();
  }
}

TEST(SocketComponent, AFailingServiceLookupFallsBackToTheDefaultPort) {
  for (const std::string& service :
       std::vector<std::string>{"noserv", "no-such-service", std::string(64, 's')}) {
    auto socket = NewSocket();
    EventLog log;
    log.Attach(*socket);
    socket->Server = "mail.test";
    socket->ServiceName = service;
    // 2626 differs from smtp's 25, so this value can only have come from DefaultPort.
    socket->DefaultPort = 2626;
    socket->ResetState();
    socket->Open();
    EXPECT_EQ(socket->Port, 2626) << service;
    // The failure is silent: no error event is fired, unlike a failing host lookup, which ends
    // Open.
    EXPECT_EQ(log.Events, std::vector<std::string>{"open"}) << service;
    socket->Close();
  }
}

// The time-out has two effects at different moments. Open treats it like any failed service lookup
// and uses DefaultPort, but the counter stays expired, and ConnectSocket then raises the time-out.
TEST(SocketComponent, AServiceLookupThatTimesOutLeavesTheExpiryForTheConnect) {
  auto socket = NewSocket();
  socket->Server = "127.0.0.1";
  socket->ServiceName = "slowserv";
  // Nothing listens on this port, so a connect that really ran would be refused. The time-out text
  // expected below therefore shows that the old expiry ended it.
  socket->DefaultPort = nettest::ClosedPort();
  socket->ResetState();
  socket->Open();  // falls back silently
  EXPECT_EQ(socket->Port, socket->DefaultPort);
  EXPECT_TRUE(socket->Counter->Expired);
  EXPECT_EQ(nettest::ProviderState().PendingLookups, 0);  // the late answer was cancelled
  EXPECT_EQ(Raised<ETimedOutError>([&] { socket->ConnectSocket(); }), "Operation timed out");
  EXPECT_FALSE(socket->Connected());
}

TEST(SocketComponent, AnUnknownHostIsNotFoundAndOnErrorMayChangeTheText) {
  for (const char* host : {"nowhere.test", "gone.test"}) {
    auto socket = NewSocket();
    EventLog log;
    log.Attach(*socket);
    socket->Server = host;
    socket->ServiceName = "smtp";
    socket->ResetState();
    EXPECT_EQ(Raised<ESocketError>([&] { socket->Open(); }), "[11001] Host not found");
    // The list stops at the error: no closing events follow a failed lookup, whereas a failed
    // connect does produce them.
    EXPECT_EQ(log.Events, (std::vector<std::string>{"open", "error:[11001] Host not found"}));
  }
  auto socket = NewSocket();
  socket->Server = "nowhere.test";
  // The handler receives the text by reference before the exception is built, so whatever it
  // leaves there becomes the message of the ESocketError.
  socket->OnError = [](TObject*, std::string& text) { text = "No such mail server: " + text; };
  socket->ResetState();
  EXPECT_EQ(Raised<ESocketError>([&] { socket->Open(); }),
            "No such mail server: [11001] Host not found");
}

TEST(SocketComponent, HostNamesLongerThan127CharactersAreNeverCut) {
  auto socket = NewSocket();
  // The first 127 characters would be a name the table knows.
  std::string name = std::string(127 - 10, 'a') + ".mail.test";
  nettest::SetLookupTable(("host " + name + " 127.0.0.1\n").c_str());
  socket->Server = name;
  socket->ServiceName = "smtp";
  socket->ResetState();
  socket->Open();
  EXPECT_EQ(socket->HostIP, "127.0.0.1");
  socket->Close();
  // This name has 128 characters. Cut to 127 it would equal the name in the table and be found, so
  // the error shows that the whole name was looked up.
  socket->Server = name + "x";
  socket->ResetState();
  EXPECT_EQ(Raised<ESocketError>([&] { socket->Open(); }), "[11001] Host not found");
  EXPECT_EQ(nettest::ProviderState().PendingLookups, 0);
}

// Server is checked first, then the resolved address, then the service name. The service name is
// needed only when Server gives no usable port, and the port text 0 counts as none, so the last
// row fails like the one before it.
TEST(SocketComponent, TheChecksOfOpenInTheirOrder) {
  struct Case {
    const char* server;
    const char* service;
    const char* text;
  };
  const Case cases[] = {
      {"", "smtp", "Server property is required"},
      {"broadcast.test", "smtp", "Error resolving remote host"},
      {"mail.test", "", "Service name is required"},
      {"mail.test:0", "", "Service name is required"},
  };
  for (const Case& c : cases) {
    auto socket = NewSocket();
    EventLog log;
    log.Attach(*socket);
    socket->Server = c.server;
    socket->ServiceName = c.service;
    socket->ResetState();
    EXPECT_EQ(Raised<ESocketError>([&] { socket->Open(); }), c.text) << c.server;
    // The open event precedes even the check for an empty Server, so a handler must not take it as
    // a sign that the settings are valid.
    EXPECT_EQ(log.Events, (std::vector<std::string>{"open", std::string("error:") + c.text}));
  }
}

TEST(SocketComponent, ACodeWithoutATextShowsItsNumber) {
  auto socket = NewSocket();
  EventLog log;
  log.Attach(*socket);
  // A code that has a text is shown as the number in brackets followed by the text; without one,
  // only the number is left to show.
  EXPECT_EQ(Raised<ESocketError>([&] { socket->RaiseSocketError(WSAEDISCON); }), "Error #10101");
  EXPECT_EQ(Raised<ESocketError>([&] { socket->RaiseSocketError(WSAECONNREFUSED); }),
            "[10061] Connection refused");
  socket->RaiseSocketError(0);  // no error: nothing raised, nothing fired
  EXPECT_EQ(log.Events,
            (std::vector<std::string>{"error:Error #10101", "error:[10061] Connection refused"}));
}

TEST(SocketComponent, ConnectsToThePeerByNameAndService) {
  kvtest::ScriptedPeer peer("reply 220 ready\nexpect QUIT\nreply 221 bye\n");
  auto socket = NewSocket();
  // The peer's port is known only at run time, so the table gets an extra line that maps the
  // service kvtest to it. Host and port are then both found by lookup, as with a real server.
  std::string table =
      std::string(nettest::kLookupTable) + "serv kvtest " + std::to_string(peer.Port()) + "\n";
  nettest::SetLookupTable(table.c_str());
  EventLog log;
  log.Attach(*socket);
  socket->Server = "mail.test";
  socket->ServiceName = "kvtest";
  socket->ResetState();
  socket->Open();
  EXPECT_EQ(socket->Port, peer.Port());
  socket->ConnectSocket();
  EXPECT_TRUE(socket->ConnectDone);
  EXPECT_EQ(socket->ReadReply(), 220);
  EXPECT_EQ(socket->LastReply, "220 ready");
  socket->SendLine("QUIT");
  EXPECT_EQ(socket->ReadReply(), 221);
  // Close comes before WaitDone so that the peer sees the end of the connection and can finish its
  // script.
  socket->Close();
  ASSERT_TRUE(peer.WaitDone());
  // The streamed part is evaluated only when the check fails, so Errors()[0] is never read from an
  // empty list.
  EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];
  EXPECT_EQ(log.Events, (std::vector<std::string>{"open", "closing", "closed"}));
}

TEST(SocketComponent, ARefusedConnectionFailsAtOnceWithItsText) {
  auto socket = NewSocket();
  socket->Counter->TimeOut = 30;  // a refusal must not wait for the time-out
  EventLog log;
  log.Attach(*socket);
  socket->Server = "127.0.0.1:" + std::to_string(nettest::ClosedPort());
  socket->ResetState();
  socket->Open();
  // The clock starts after Open, so only the connect is measured. The limit of 25 seconds lies
  // below the 30-second time-out, which tells a prompt refusal from a wait that ran out.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Raised<ESocketError>([&] { socket->ConnectSocket(); }), "[10061] Connection refused");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
  EXPECT_TRUE(socket->AsyncFailed);
  // The code outlives the close, so a caller that catches the error can still read it here.
  EXPECT_EQ(socket->AsyncError, WSAECONNREFUSED);
  EXPECT_FALSE(socket->ConnectDone);
  EXPECT_FALSE(socket->Connected());  // closed, as after a time-out
  EXPECT_EQ(log.Events, (std::vector<std::string>{"open", "error:[10061] Connection refused",
                                                  "closing", "closed"}));
}

TEST(SocketComponent, AResetClosesTheSocketBeforeTheErrorIsRaised) {
  kvtest::ScriptedPeer peer("expect HELO\nreset\n");
  auto socket = NewSocket();
  EventLog log;
  log.Attach(*socket);
  socket->Server = peer.Address();
  socket->ResetState();
  socket->Open();
  socket->ConnectSocket();
  // The script resets only after it has received this line, so the reset meets the socket while it
  // waits in ReadReply.
  socket->SendLine("HELO");
  EXPECT_EQ(Raised<ESocketError>([&] { socket->ReadReply(); }), "[10054] Connection reset by peer");
  EXPECT_FALSE(socket->Connected());
  // The error event fires before the closing ones, but the exception leaves after them: a handler
  // of OnError still runs ahead of the close, while the caller finds the socket closed.
  EXPECT_EQ(log.Events, (std::vector<std::string>{"open", "error:[10054] Connection reset by peer",
                                                  "closing", "closed"}));
}

TEST(SocketComponent, CancelDuringTheHostLookup) {
  auto socket = NewSocket();
  // Long enough that the cancel, not an expired counter, ends the wait.
  socket->Counter->TimeOut = 30;
  EventLog log;
  log.Attach(*socket);
  socket->Server = "slow.test";
  socket->ServiceName = "smtp";
  socket->ResetState();
  // Set up before Open because Open does not return until the lookup ends; the call runs while
  // Open is waiting.
  nettest::PostedCall cancel([&] {
    EXPECT_NE(socket->AsyncHandle, 0u);  // the lookup is under way
    socket->Cancel();
  });
  EXPECT_EQ(Raised<ECanceledError>([&] { socket->Open(); }), "Operation has been canceled");
  EXPECT_EQ(socket->AsyncHandle, 0u);
  EXPECT_TRUE(socket->Canceled);
  EXPECT_FALSE(socket->Connected());
  EXPECT_EQ(nettest::ProviderState().PendingLookups, 0);
  EXPECT_EQ(log.Events,
            (std::vector<std::string>{"open", "cancel", "error:Operation has been canceled"}));
  // Cancelled stays set: a later Open without ResetState fails at its first cancel check.
  socket->Server = "mail.test";
  EXPECT_EQ(Raised<ECanceledError>([&] { socket->Open(); }), "Operation has been canceled");
  socket->ResetState();
  socket->Open();
  EXPECT_TRUE(socket->Connected());
  socket->Close();
}

// After a time-out the pending lookup must be withdrawn as well as its handle zeroed; otherwise
// its answer could still arrive for a component that has given up on it.
TEST(SocketComponent, AHostLookupThatTimesOutIsCancelled) {
  auto socket = NewSocket();
  EventLog log;
  log.Attach(*socket);
  socket->Server = "slow.test";
  socket->ServiceName = "smtp";
  socket->ResetState();
  EXPECT_EQ(Raised<ETimedOutError>([&] { socket->Open(); }), "Operation timed out");
  EXPECT_EQ(socket->AsyncHandle, 0u);
  EXPECT_EQ(nettest::ProviderState().PendingLookups, 0);
  EXPECT_EQ(log.Events, (std::vector<std::string>{"open", "error:Operation timed out"}));
}

// OnError can rewrite the text of a socket error, but for a time-out its change is ignored and the
// exception keeps the fixed text.
TEST(SocketComponent, TheTimeOutTextCannotBeReplaced) {
  auto socket = NewSocket();
  socket->OnError = [](TObject*, std::string& text) { text = "replaced"; };
  socket->Server = "slow.test";
  socket->ServiceName = "smtp";
  socket->ResetState();
  EXPECT_EQ(Raised<ETimedOutError>([&] { socket->Open(); }), "Operation timed out");
}

TEST(SocketComponent, EveryStartupIsBalancedByTheDestructor) {
  auto socket = NewSocket();
  // The provider's counters also reflect what ran before this test, so they are compared as
  // differences from this snapshot.
  TKvProviderState before = nettest::ProviderState();
  socket->ServiceName = "smtp";
  // Two of the three fail after the startup; all three count.
  for (const char* server : {"nowhere.test", "127.0.0.1:2525", "gone.test"}) {
    socket->Server = server;
    socket->ResetState();
    try {
      socket->Open();
    } catch (const ESocketError&) {
    }
    socket->Close();
  }
  // Close does not undo a startup: after three rounds of Open and Close the count is still 3, and
  // the cleanups wait for the destructor.
  EXPECT_EQ(socket->StartupCount, 3);
  EXPECT_EQ(nettest::ProviderState().StartupCount, before.StartupCount + 3);
  socket.reset();
  TKvProviderState after = nettest::ProviderState();
  // CleanupCalls only grows, while the provider's StartupCount goes up by 3 and back down by 3.
  EXPECT_EQ(after.CleanupCalls, before.CleanupCalls + 3);
  EXPECT_EQ(after.StartupCount, before.StartupCount);
}

TEST(SocketComponent, NotificationsOfAnotherSocketAreIgnored) {
  auto socket = NewSocket();
  socket->Server = "127.0.0.1:25";
  socket->ResetState();
  socket->Open();
  // The high 16 bits carry the error code and the low 16 bits the event, the layout of an
  // asynchronous select message.
  auto close_event = static_cast<LPARAM>((WSAECONNRESET << 16) | FD_CLOSE);
  // The handle in the message is one off, as from a socket already replaced; acting on it would
  // mark the present connection as failed.
  SendMessage(socket->WindowHandle, WM_ASYNCSELECT, socket->SocketHandle + 1, close_event);
  EXPECT_FALSE(socket->AsyncFailed);
  // The high half is zero here, so this is a plain event and sets its flag.
  SendMessage(socket->WindowHandle, WM_ASYNCSELECT, socket->SocketHandle, FD_READ);
  EXPECT_TRUE(socket->ReadReady);
  SendMessage(socket->WindowHandle, WM_ASYNCSELECT, socket->SocketHandle, close_event);
  EXPECT_TRUE(socket->AsyncFailed);
  EXPECT_EQ(socket->AsyncError, WSAECONNRESET);
  EXPECT_FALSE(socket->CloseSeen);  // a notification with an error sets no event flag
  socket->Close();
  EXPECT_EQ(SendMessage(socket->WindowHandle, WM_USER + 1, 0, 0), 0);  // the default procedure
}

TEST(SocketComponent, ResetStateClearsTheFlagsButNotTheLastError) {
  auto socket = NewSocket();
  // Everything is set first, so a field that ResetState forgot to clear would show up below.
  socket->Canceled = socket->HostDone = socket->ServDone = socket->ConnectDone = true;
  socket->ReadReady = socket->WriteReady = socket->CloseSeen = socket->AsyncFailed = true;
  socket->Counter->Expired = true;
  socket->AsyncHandle = 7;
  socket->AsyncError = WSAECONNRESET;
  socket->ResetState();
  EXPECT_FALSE(socket->Canceled || socket->HostDone || socket->ServDone || socket->ConnectDone ||
               socket->ReadReady || socket->WriteReady || socket->CloseSeen ||
               socket->AsyncFailed || socket->Counter->Expired);
  EXPECT_EQ(socket->AsyncHandle, 0u);
  // Because the old code remains, AsyncFailed, and not a nonzero AsyncError, tells whether the
  // present operation has failed.
  EXPECT_EQ(socket->AsyncError, WSAECONNRESET);
}

TEST(SocketComponent, AFunctionMissingFromTheLibraryFailsTheFirstCallThatNeedsIt) {
  const char* dir = std::getenv("KV_MODULE_DIR");
  std::string modules = dir != nullptr ? dir : "build/lib";
  // NewSocket loads the library from this directory, so the variable must be changed before that
  // call. It is set back right after, since the library already loaded stays in use.
  setenv("KV_MODULE_DIR", (modules + "/lacking").c_str(), 1);
  auto socket = NewSocket();
  setenv("KV_MODULE_DIR", modules.c_str(), 1);
  socket->Server = "mail.test";
  socket->ResetState();
  EXPECT_EQ(Raised<EWinsockDLLError>([&] { socket->Open(); }), "Function gethostname not found");
  EXPECT_EQ(socket->StartupCount, 1);  // WSAStartup was there
  // The socket goes first because its destructor still has to balance the startup through the
  // library. Unloading then keeps the incomplete library from serving later tests.
  socket.reset();
  Winsock.Unload();
}

TEST(SocketComponent, WithoutTheLibraryTheOperationsRaiseItsError) {
  auto socket = NewSocket();
  // Unloaded after NewSocket, so that the component exists but its first library call finds
  // nothing to use.
  socket->SetWinsockLoaded(false);
  socket->Server = "mail.test";
  socket->ResetState();
  EXPECT_EQ(Raised<EWinsockDLLError>([&] { socket->Open(); }), "Winsock is not loaded");
}

}  // namespace

// Peers that behave badly: garbage and NUL bytes, lines far longer than the line buffer,
// endless lines, half-closed connections, floods of lines. Nothing may crash, overrun a buffer
// or leave a socket, a watch or a lookup behind after Close or destruction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/exceptions.h"
#include "nettest.h"
#include "peers/scriptedpeer.h"

using namespace kvwin;

namespace {

using nettest::Raised;

std::unique_ptr<TqnSocket> ConnectTo(const kvtest::ScriptedPeer& peer) {
  auto socket = nettest::NewSocket();
  socket->Server = peer.Address();
  socket->ResetState();
  socket->Open();
  socket->ConnectSocket();
  return socket;
}

void ExpectNothingLeft() {
  TKvProviderState state = nettest::ProviderState();
  EXPECT_EQ(state.OpenSockets, 0);
  EXPECT_EQ(state.Watches, 0);
  EXPECT_EQ(state.PendingLookups, 0);
}

TEST(BadPeers, GarbageAndNulBytesAreDataOfTheLine) {
  kvtest::ScriptedPeer peer(
      "send \\x00\\xFF\\x01garbage\\x80\\r\\n\n"
      "send 250 a\\0b\\r\\n\n"
      "send \\0\\0\\0\\n\n");
  auto socket = ConnectTo(peer);
  EXPECT_EQ(socket->ReadReply(), -1);
  EXPECT_EQ(socket->LastReply, std::string("\0\xFF\x01garbage\x80", 11));
  EXPECT_EQ(socket->ReadReply(), 250);
  EXPECT_EQ(socket->LastReply, std::string("250 a\0b", 7));
  std::string line;
  EXPECT_EQ(socket->ReadLine(line), -1);
  EXPECT_EQ(line, std::string(3, '\0'));
  socket->Close();
  ExpectNothingLeft();
}

TEST(BadPeers, LinesLongerThanTheBufferKeepTheirFirst1024Bytes) {
  struct Case {
    size_t length;  // of the text before CR LF
    size_t kept;
  };
  const Case cases[] = {{1022, 1022}, {1023, 1023}, {1024, 1024}, {1025, 1024}, {5000, 1024}};
  std::string script;
  for (const Case& c : cases) script += "fill " + std::to_string(c.length) + " 7\nsend \\r\\n\n";
  script += "reply 250 after the long lines\n";
  kvtest::ScriptedPeer peer(script);
  auto socket = ConnectTo(peer);
  for (const Case& c : cases) {
    std::string line;
    EXPECT_EQ(socket->ReadLine(line), 777) << c.length;
    EXPECT_EQ(line, std::string(c.kept, '7')) << c.length;
  }
  EXPECT_EQ(socket->ReadReply(), 250);
  EXPECT_EQ(socket->LastReply, "250 after the long lines");
  socket->Close();
}

TEST(BadPeers, ALineOfOneMegabyteIsReadToItsEnd) {
  kvtest::ScriptedPeer peer("send 500 \nfill 1048576 x\nsend \\r\\n\nreply 250 still in step\n");
  auto socket = ConnectTo(peer);
  socket->Counter->TimeOut = 120;  // one recv per byte: a megabyte takes its time
  EXPECT_EQ(socket->ReadReply(), 500);
  EXPECT_EQ(socket->LastReply.size(), 1024u);
  EXPECT_EQ(socket->LastReply.substr(0, 6), "500 xx");
  EXPECT_EQ(socket->ReadReply(), 250);
  socket->Close();
}

TEST(BadPeers, AnEndlessLineTimesOut) {
  kvtest::ScriptedPeer peer("fill 1000000000 y\n");
  auto socket = ConnectTo(peer);
  std::string line = "unchanged";
  EXPECT_EQ(Raised<ETimedOutError>([&] { socket->ReadLine(line); }), "Operation timed out");
  EXPECT_EQ(line, "");
  EXPECT_FALSE(socket->Connected());
  peer.Stop();
  ExpectNothingLeft();
}

TEST(BadPeers, AFloodOfContinuationLinesIsReadThrough) {
  kvtest::ScriptedPeer peer("fill 20000 250-flood\\r\\n\nreply 250 end of the flood\n");
  auto socket = ConnectTo(peer);
  socket->Counter->TimeOut = 60;
  EXPECT_EQ(socket->ReadReply(), 250);
  EXPECT_EQ(socket->LastReply, "250 end of the flood");
  socket->Close();
  EXPECT_TRUE(peer.WaitDone());
}

TEST(BadPeers, AHalfClosedConnectionStillTakesCommands) {
  kvtest::ScriptedPeer peer("reply 220 bye soon\nshutdown-write\nexpect QUIT\n");
  auto socket = ConnectTo(peer);
  EXPECT_EQ(socket->ReadReply(), 220);
  socket->SendLine("QUIT");
  // Only the close notification comes: the wait for data ends at once, and the socket with it.
  EXPECT_EQ(Raised<ESocketError>([&] { socket->ReadReply(); }), "Connection closed by the server");
  EXPECT_TRUE(socket->CloseSeen);
  EXPECT_FALSE(socket->Connected());
  EXPECT_TRUE(peer.WaitDone());
  EXPECT_TRUE(peer.Errors().empty());
  ExpectNothingLeft();
}

TEST(BadPeers, AResetWhileSendingIsASocketError) {
  kvtest::ScriptedPeer peer("read-bytes 10\nreset\n");
  auto socket = ConnectTo(peer);
  socket->Counter->TimeOut = 30;
  TMemoryStream stream;
  stream.SetSize(8 << 20);
  std::memset(stream.Memory(), 'd', 8 << 20);
  std::string text = Raised<ESocketError>([&] { socket->SendStream(stream); });
  EXPECT_EQ(text, "[10054] Connection reset by peer");
  EXPECT_FALSE(socket->Connected());  // 10054 closes
  ExpectNothingLeft();
}

TEST(BadPeers, DestroyingAnOpenComponentLeavesNoSocketBehind) {
  kvtest::ScriptedPeer peer("reply 220 hello\n");
  auto socket = ConnectTo(peer);
  EXPECT_EQ(socket->ReadReply(), 220);
  // Another startup of the process keeps the provider's sockets from going with the last
  // cleanup: only the component itself can close its socket.
  TWSAData data{};
  ASSERT_EQ(Winsock.WSAStartup(0x0101, data), 0);
  EXPECT_EQ(nettest::ProviderState().OpenSockets, 1);
  socket.reset();
  ExpectNothingLeft();
  EXPECT_TRUE(peer.WaitDone());
  Winsock.WSACleanup();
}

TEST(BadPeers, ANotificationLeftInTheQueueDoesNotReachTheNextConnection) {
  // A reset of the first connection is still queued when the next one is opened at once,
  // without a pass of the message loop in between.
  kvtest::ScriptedPeer peer("reply 220 first\naccept\nreply 220 second\n");
  auto socket = ConnectTo(peer);
  EXPECT_EQ(socket->ReadReply(), 220);
  PostMessage(socket->WindowHandle, WM_ASYNCSELECT, static_cast<WPARAM>(socket->SocketHandle),
              static_cast<LPARAM>((WSAECONNRESET << 16) | FD_CLOSE));
  socket->Close();
  socket->ResetState();
  socket->Open();
  socket->ConnectSocket();  // its wait handles the old notification
  EXPECT_FALSE(socket->AsyncFailed);
  EXPECT_EQ(socket->ReadReply(), 220);
  EXPECT_EQ(socket->LastReply, "220 second");
  socket->Close();
  EXPECT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Connections(), 2);
}

}  // namespace

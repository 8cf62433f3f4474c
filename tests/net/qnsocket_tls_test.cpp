// TLS in the socket component against a Python TLS peer on 127.0.0.1 (tests/peers/tls_peer.py)
// whose certificates trustme makes at start: a verified exchange, each failed check named, a
// stalled handshake timed out, plaintext injected after STARTTLS's reply dropped unread, a
// session broken after the handshake ended with its error, and a chain of 100 certificates
// verified.
#include <gtest/gtest.h>

#include <string>

#include "client/tlspeer.h"
#include "common/exceptions.h"
#include "nettest.h"
#include "support/testsupport.h"

namespace {

using kvtest::TlsPeer;

// A socket for host:port that trusts the peer's CA, opened but not yet connected.
std::unique_ptr<TqnSocket> OpenedSocket(TlsPeer& peer, const std::string& host) {
  auto socket = nettest::NewSocket();
  socket->Server = host + ":" + peer.Port();
  socket->CAFile = peer.CAFile();
  socket->ResetState();
  socket->Open();
  return socket;
}

TEST(SocketTls, ImplicitTlsVerifiesAndExchangesLines) {
  for (const char* host : {"mail.test", "127.0.0.1"}) {
    TlsPeer peer("implicit", "good");
    ASSERT_FALSE(peer.Port().empty());
    auto socket = OpenedSocket(peer, host);
    socket->ImplicitTLS = true;
    socket->ConnectSocket();
    EXPECT_TRUE(socket->TLSActive());
    EXPECT_EQ(socket->ReadReply(), 220) << host;
    EXPECT_EQ(socket->LastReply, "220 ready");
    socket->SendLine("EHLO client.test");
    EXPECT_EQ(socket->ReadReply(), 250);
    EXPECT_EQ(socket->LastReply, "250 EHLO client.test");
    // Records that arrive together wait in the session, not in the socket: still read.
    socket->SendLine("MULTI");
    EXPECT_EQ(socket->ReadReply(), 250);
    EXPECT_EQ(socket->LastReply, "250 three");
    socket->SendLine("QUIT");
    EXPECT_EQ(socket->ReadReply(), 221);
    socket->Close();
    EXPECT_FALSE(socket->TLSActive());
    EXPECT_EQ(peer.Report().substr(0, 14), "HANDSHAKE DONE");
  }
}

TEST(SocketTls, LargeDataCrossesInFullRecords) {
  TlsPeer peer("implicit", "good");
  auto socket = OpenedSocket(peer, "mail.test");
  socket->ImplicitTLS = true;
  socket->ConnectSocket();
  ASSERT_EQ(socket->ReadReply(), 220);
  // Three lines of 30000 bytes as one stream: the peer answers each whole.
  std::string line(30000, 'x');
  TMemoryStream stream;
  for (int i = 0; i < 3; ++i) {
    std::string text = line + std::to_string(i) + "\r\n";
    stream.Write(text.data(), static_cast<int64_t>(text.size()));
  }
  nettest::EventLog log;
  log.Attach(*socket);
  socket->SendStream(stream);
  for (int i = 0; i < 3; ++i) {
    std::string reply;
    // A reply line is kept up to its first 1024 bytes; the count at its end shows it is whole.
    EXPECT_EQ(socket->ReadLine(reply), 250);
  }
  // 90009 bytes in 16384-byte chunks: six chunks, the last one short, then the closing event.
  ASSERT_EQ(log.Progress.size(), 7u);
  EXPECT_EQ(log.Progress[0], std::make_pair(18, 16384));
  EXPECT_EQ(log.Progress[5], std::make_pair(100, 90009));
  EXPECT_EQ(log.Progress[6], std::make_pair(0, 0));
}

TEST(SocketTls, FailedChecksRaiseTheirNamedError) {
  struct Case {
    const char* cert;
    const char* host;
    std::string expected;
  };
  const Case cases[] = {
      {"wrongname", "mail.test", "certificate name does not match mail.test"},
      {"good", "127.0.0.2", "certificate name does not match 127.0.0.2"},
      {"untrusted", "mail.test", "certificate not trusted"},
      {"expired", "mail.test", "certificate has expired"},
  };
  for (const Case& c : cases) {
    TlsPeer peer("implicit", c.cert);
    ASSERT_FALSE(peer.Port().empty());
    auto socket = nettest::NewSocket();
    // The connection goes to the peer's address; the name checked is the one StartTLS gets.
    socket->Server = std::string("127.0.0.1:") + peer.Port();
    socket->CAFile = peer.CAFile();
    socket->ResetState();
    socket->Open();
    socket->ConnectSocket();
    nettest::EventLog log;
    log.Attach(*socket);
    EXPECT_EQ(nettest::Raised<ESocketError>([&] { socket->StartTLS(c.host); }), c.expected)
        << c.cert << " " << c.host;
    EXPECT_FALSE(socket->Connected()) << "a failed handshake ends the connection";
    ASSERT_FALSE(log.Events.empty());
    EXPECT_EQ(log.Events.front(), "error:" + c.expected);
  }
}

TEST(SocketTls, WithoutTheTestCaTheSystemStoreDoesNotTrustThePeer) {
  TlsPeer peer("implicit", "good");
  auto socket = OpenedSocket(peer, "mail.test");
  socket->CAFile.clear();
  socket->ImplicitTLS = true;
  EXPECT_EQ(nettest::Raised<ESocketError>([&] { socket->ConnectSocket(); }),
            "certificate not trusted");
}

TEST(SocketTls, AnUnreadableCaFileIsNamed) {
  TlsPeer peer("implicit", "good");
  auto socket = OpenedSocket(peer, "mail.test");
  socket->CAFile = "/nonexistent/ca.pem";
  socket->ConnectSocket();
  EXPECT_EQ(nettest::Raised<ESocketError>([&] { socket->StartTLS("mail.test"); }),
            "Cannot read the CA file /nonexistent/ca.pem");
}

TEST(SocketTls, AStalledHandshakeTimesOut) {
  TlsPeer peer("stall", "good");
  auto socket = OpenedSocket(peer, "mail.test");
  socket->ConnectSocket();
  EXPECT_THROW(socket->StartTLS("mail.test"), ETimedOutError);
  EXPECT_FALSE(socket->Connected());
}

TEST(SocketTls, ACancelEndsTheHandshake) {
  TlsPeer peer("stall", "good");
  auto socket = OpenedSocket(peer, "mail.test");
  socket->Counter->TimeOut = 30;
  socket->ConnectSocket();
  nettest::TimedCall cancel(200, [&] { socket->Cancel(); });
  EXPECT_THROW(socket->StartTLS("mail.test"), ECanceledError);
  EXPECT_FALSE(socket->Connected());
  EXPECT_FALSE(socket->TLSActive());
}

TEST(SocketTls, APeerThatAnswersInTheClearFailsTheHandshakeWithTheReason) {
  TlsPeer peer("cleartext", "good");
  auto socket = OpenedSocket(peer, "mail.test");
  socket->ConnectSocket();
  EXPECT_EQ(nettest::Raised<ESocketError>([&] { socket->StartTLS("mail.test"); }),
            "TLS handshake failed: wrong version number");
  EXPECT_FALSE(socket->Connected());
}

TEST(SocketTls, BytesAfterTheStartTlsReplyAreNeverRead) {
  TlsPeer peer("starttls", "good");
  auto socket = OpenedSocket(peer, "mail.test");
  socket->ConnectSocket();
  ASSERT_EQ(socket->ReadReply(), 220);
  socket->SendLine("STARTTLS");
  ASSERT_EQ(socket->ReadReply(), 220);
  EXPECT_EQ(socket->LastReply, "220 go ahead");
  // The peer sent "250 injected" in the same write as its 220; wait until it has arrived.
  ASSERT_TRUE(nettest::PumpUntil([&] { return socket->ReadReady; }));
  socket->StartTLS("mail.test");
  // The first reply over TLS is the peer's greeting, not the injected line.
  EXPECT_EQ(socket->ReadReply(), 220);
  EXPECT_EQ(socket->LastReply, "220 ready");
  socket->SendLine("QUIT");
  EXPECT_EQ(socket->ReadReply(), 221);
  EXPECT_EQ(peer.Report().substr(0, 14), "HANDSHAKE DONE");
}

// A session that breaks once the handshake is done: the read fails with "TLS session failed"
// and its reason, at once (no waiting for the time-out), and the connection is closed.
TEST(SocketTls, ASessionBrokenAfterTheHandshakeFailsWithItsReason) {
  struct Case {
    const char* mode;
    const char* reason;  // OpenSSL's words for what it read
  };
  const Case cases[] = {
      {"garbage", "TLS session failed: decryption failed or bad record mac"},
      {"cutrecord", "TLS session failed: the connection was closed inside a record"},
  };
  for (const Case& c : cases) {
    TlsPeer peer(c.mode, "good");
    ASSERT_FALSE(peer.Port().empty());
    auto socket = OpenedSocket(peer, "mail.test");
    socket->Counter->TimeOut = 30;
    socket->ImplicitTLS = true;
    socket->ConnectSocket();
    ASSERT_EQ(socket->ReadReply(), 220) << c.mode;
    socket->SendLine("EHLO client.test");
    nettest::EventLog log;
    log.Attach(*socket);
    EXPECT_EQ(nettest::Raised<ESocketError>([&] { socket->ReadReply(); }), c.reason) << c.mode;
    EXPECT_FALSE(socket->Counter->Expired) << c.mode;
    EXPECT_FALSE(socket->Connected()) << c.mode;
    EXPECT_FALSE(socket->TLSActive()) << c.mode;
    ASSERT_FALSE(log.Events.empty()) << c.mode;
    EXPECT_EQ(log.Events.front(), std::string("error:") + c.reason);
  }
}

// A server that sends its certificate with 99 CAs below the trusted root: within OpenSSL's
// default verification depth, so the chain is verified and the session carries lines.
TEST(SocketTls, AChainOfAHundredCertificatesIsVerified) {
  TlsPeer peer("implicit", "chain100");
  ASSERT_FALSE(peer.Port().empty());
  auto socket = OpenedSocket(peer, "mail.test");
  socket->Counter->TimeOut = 20;
  socket->ImplicitTLS = true;
  socket->ConnectSocket();
  ASSERT_TRUE(socket->TLSActive());
  EXPECT_EQ(socket->ReadReply(), 220);
  socket->SendLine("QUIT");
  EXPECT_EQ(socket->ReadReply(), 221);
  EXPECT_EQ(peer.Report().substr(0, 14), "HANDSHAKE DONE");
}

}  // namespace

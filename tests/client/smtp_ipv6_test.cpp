// The SMTP client over IPv6: a message is delivered to a peer on [::1], named as a literal
// (RFC 3986 3.2.2) or by a host name whose first address is ::1, and a first address that
// refuses falls through to the next (RFC 8305 4, one address after the other).
#include <gtest/gtest.h>

#include <string>

#include "common/exceptions.h"
#include "mail/client/kvsmtp.h"
#include "mail/model/kvmsg.h"
#include "peers/scriptedpeer.h"

namespace {

using Loopback = kvtest::ScriptedPeer::Loopback;

const char kDelivery[] =
    "reply 220 peer ready\n"
    "read-line\n"
    "reply 250 hello\n"
    "expect MAIL FROM:<sender@example.com>\nreply 250 ok\n"
    "expect RCPT TO:<first@example.com>\nreply 250 ok\n"
    "expect DATA\nreply 354 go ahead\nread-until .\nreply 250 queued\n"
    "expect QUIT\nreply 221 bye\n";

// Host names answered by the provider's test table, never by a name server.
const char kLookupTable[] =
    "host six.test ::1,127.0.0.1\n"
    "host fourfirst.test 127.0.0.1,::1\n";

struct SmtpIPv6 : ::testing::Test {
  SmtpIPv6() : smtp(nullptr), message(nullptr) {
    smtp.SetWinsockLoaded(true);
    smtp.Counter->TimeOut = 5;
    smtp.SetMailMessage(&message);
    message.Sender()->Address = "sender@example.com";
    message.Recipients()->Add("first@example.com", "");
    message.Subject = "Test";
    message.Body()->Add("Hello over IPv6");
    auto set_table =
        reinterpret_cast<TKvSetLookupTableFunction>(Winsock.GetProc("KvSetLookupTable"));
    EXPECT_EQ(set_table(kLookupTable), 0);
  }
  ~SmtpIPv6() override {
    reinterpret_cast<TKvSetLookupTableFunction>(Winsock.GetProc("KvSetLookupTable"))(nullptr);
  }

  TkvSMTP smtp;
  TkvMessage message;
};

TEST_F(SmtpIPv6, DeliversToAPeerOnTheIPv6Loopback) {
  if (!kvtest::ScriptedPeer::CanListenOnIPv6())
    GTEST_SKIP() << "this machine cannot bind ::1, so nothing can listen there";
  struct Case {
    std::string host;  // followed by ":" and the peer's port
    Loopback peer_on;  // where the peer listens
  };
  const Case cases[] = {
      {"[::1]", Loopback::kIPv6},
      {"six.test", Loopback::kIPv6},        // ::1 is its first address
      {"fourfirst.test", Loopback::kIPv6},  // its first address, 127.0.0.1, refuses
      {"six.test", Loopback::kIPv4},        // its first address, ::1, refuses
  };
  for (const Case& c : cases) {
    kvtest::ScriptedPeer peer(kDelivery, c.peer_on);
    smtp.Server = c.host + ":" + std::to_string(peer.Port());
    std::string error;
    try {
      smtp.Send();
    } catch (const Exception& e) {
      error = e.Message;
    }
    EXPECT_EQ(error, "") << smtp.Server;
    EXPECT_FALSE(smtp.Connected()) << smtp.Server;
    ASSERT_TRUE(peer.WaitDone(5000)) << smtp.Server;
    EXPECT_TRUE(peer.Errors().empty()) << smtp.Server << ": " << peer.Errors().front();
    EXPECT_NE(peer.Received().find("\r\nHello over IPv6\r\n"), std::string::npos) << smtp.Server;
  }
}

}  // namespace

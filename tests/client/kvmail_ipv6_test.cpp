// kvmail send, run as a program, delivers over IPv6: to "[::1]:PORT" (RFC 3986 3.2.2) and to
// host names of the provider's test table whose first address is ::1 or refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "peers/scriptedpeer.h"
#include "support/testsupport.h"

namespace {

using Loopback = kvtest::ScriptedPeer::Loopback;

// The dialogue without its exact commands (they are the SMTP client's to choose); the data
// and the end of the conversation are checked.
const char kAnyDelivery[] =
    "reply 220 peer ready\n"
    "read-line\nreply 250 hello\n"
    "read-line\nreply 250 ok\n"
    "read-line\nreply 250 ok\n"
    "expect DATA\nreply 354 go ahead\nread-until .\nreply 250 queued\n"
    "expect QUIT\nreply 221 bye\n";

// Read by the provider when kvmail loads it.
const char kLookups[] =
    "KV_WSOCK_LOOKUPS=host six.test ::1,127.0.0.1;host fourfirst.test 127.0.0.1,::1";

TEST(KvmailSendIPv6, DeliversToThePeerOnTheIPv6Loopback) {
  if (!kvtest::ScriptedPeer::CanListenOnIPv6())
    GTEST_SKIP() << "this machine cannot bind ::1, so nothing can listen there";
  const std::string kvmail = kvtest::BinPath("kvmail");
  ASSERT_TRUE(std::filesystem::exists(kvmail)) << kvmail << " is not built";
  struct Case {
    std::string host;  // followed by ":" and the peer's port
    Loopback peer_on;
  };
  const Case cases[] = {
      {"[::1]", Loopback::kIPv6},
      {"six.test", Loopback::kIPv6},        // ::1 first
      {"fourfirst.test", Loopback::kIPv6},  // 127.0.0.1 first, which refuses
  };
  for (const Case& c : cases) {
    kvtest::ScriptedPeer peer(kAnyDelivery, c.peer_on);
    std::string server = c.host + ":" + std::to_string(peer.Port());
    kvtest::ProcessResult result = kvtest::RunProcess(
        {kvmail, "send", "--server", server, "--from", "ann@example.com", "--to", "bob@example.com",
         "--subject", "Hello", "--body", "-", "--quiet", "--timeout", "10"},
        "Hi Bob over IPv6\n", {kLookups});
    EXPECT_EQ(result.ExitCode, 0) << server << ": " << result.Stderr;
    ASSERT_TRUE(peer.WaitDone(10000)) << server;
    EXPECT_TRUE(peer.Errors().empty()) << server << ": " << peer.Errors().front();
    EXPECT_NE(peer.Received().find("\r\nHi Bob over IPv6\r\n"), std::string::npos)
        << server << ": " << peer.Received();
  }
}

}  // namespace

// kvmail send, run as a program, refuses an envelope address holding a control character
// before it connects: it exits 65 (bad input data) with the refusal, and the server never
// sees a connection, let alone HELO or the message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "peers/scriptedpeer.h"
#include "support/testsupport.h"

namespace {

// A greeting and HELO's reply, ready for a connection that must not come: one made all the
// same would be counted and greeted.
const char kGreetingAndHelo[] =
    "reply 220 peer ready\n"
    "read-line\nreply 250 hello\n"
    "expect QUIT\nreply 221 bye\n";

TEST(KvmailSendEnvelope, AControlCharacterInAnAddressExits65WithoutConnecting) {
  const std::string kvmail = kvtest::BinPath("kvmail");
  ASSERT_TRUE(std::filesystem::exists(kvmail)) << kvmail << " is not built";
  kvtest::TempDir dir;
  const std::string message = dir.File("ready.eml");
  kvtest::WriteFile(message,
                    "From: ann@example.com\r\nTo: bob@example.com\r\nSubject: Hi\r\n\r\nHello\r\n");
  struct Case {
    std::vector<std::string> options;  // after --server
    std::string shown;                 // the address as the error shows it
  };
  const Case cases[] = {
      // A message built from the options; the addresses are parsed as options first.
      {{"--from", "ann@example.com", "--to", "bob\x01@example.com", "--body", "-"},
       "bob\\x01@example.com"},
      {{"--from", "ann\x7F@example.com", "--to", "bob@example.com", "--body", "-"},
       "ann\\x7F@example.com"},
      // A ready-made message: --envelope-to is taken as it is, a second command in it too.
      {{"--message", message, "--envelope-to", "bob@example.com>\r\nRCPT TO:<eve@example.com"},
       "bob@example.com>\\x0D\\x0ARCPT TO:<eve@example.com"},
      {{"--message", message, "--envelope-to", "bob@example.com\n"}, "bob@example.com\\x0A"},
  };
  for (const Case& c : cases) {
    kvtest::ScriptedPeer peer(kGreetingAndHelo);
    const std::string server = peer.Address();
    std::vector<std::string> argv = {kvmail, "send", "--server", server, "--timeout", "10"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const kvtest::ProcessResult result = kvtest::RunProcess(argv, "Hello\n");
    EXPECT_EQ(result.ExitCode, 65) << c.shown << ": " << result.Stderr;
    EXPECT_NE(result.Stderr.find("Envelope address \"" + c.shown +
                                 "\" contains a control character and cannot be sent"),
              std::string::npos)
        << result.Stderr;
    // kvmail has ended: a connection it had made would have been accepted and greeted.
    peer.Stop();
    EXPECT_EQ(peer.Connections(), 0) << c.shown;
    EXPECT_EQ(peer.Received(), "") << c.shown;
  }
}

}  // namespace

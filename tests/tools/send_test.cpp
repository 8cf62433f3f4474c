// kvmail send against a real SMTP server on 127.0.0.1: delivery, refusals, errors, progress.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/smtpserver.h"
#include "support/testsupport.h"

namespace {

using Server = kvtest::SmtpTestServer;

kvtest::ProcessResult Send(const std::vector<std::string>& options, const std::string& input = "") {
  std::vector<std::string> argv{kvtest::BinPath("kvmail"), "send"};
  argv.insert(argv.end(), options.begin(), options.end());
  return kvtest::RunProcess(argv, input);
}

// A port on 127.0.0.1 that nobody listens on.
std::string ClosedPortNumber() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return std::to_string(ntohs(address.sin_port));
}

std::string ClosedPort() {
  return "127.0.0.1:" + ClosedPortNumber();
}

// True when something accepts connections on [::1]:Port.
bool ListensOnIPv6Loopback(uint16_t Port) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(Port);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

TEST(KvmailSend, DeliversToTheServer) {
  Server server;
  ASSERT_FALSE(server.Address().empty());
  kvtest::ProcessResult result = Send(
      {"--server", server.Address(), "--from", "Ann <ann@example.com>", "--to", "bob@example.com",
       "--cc", "cy@example.com", "--subject", "Hello", "--body", "-", "--quiet"},
      "Hi Bob\n.\n");
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_EQ(result.Stderr, "");
  std::string envelope = kvtest::ReadFile(server.Dir().File("1.json"));
  EXPECT_NE(
      envelope.find(
          R"("mail_from": "ann@example.com", "rcpt_tos": ["bob@example.com", "cy@example.com"])"),
      std::string::npos)
      << envelope;
  std::string data = kvtest::ReadFile(server.Dir().File("1.eml"));
  EXPECT_NE(data.find("\r\nHi Bob\r\n.\r\n"), std::string::npos) << data;
}

TEST(KvmailSend, EnvelopeToReplacesTheRecipients) {
  Server server;
  ASSERT_FALSE(server.Address().empty());
  kvtest::ProcessResult result =
      Send({"--server", server.Address(), "--from", "ann@example.com", "--to", "bob@example.com",
            "--envelope-to", "archive@example.com", "--quiet"});
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  std::string envelope = kvtest::ReadFile(server.Dir().File("1.json"));
  EXPECT_NE(envelope.find(R"("rcpt_tos": ["archive@example.com"])"), std::string::npos) << envelope;
}

TEST(KvmailSend, FailuresAreOneLineNamingServerAndStep) {
  Server refuse_sender({"--refuse-sender"});
  Server refuse_rcpt({"--refuse-rcpt", "nobody@example.com"});
  ASSERT_FALSE(refuse_sender.Address().empty());
  ASSERT_FALSE(refuse_rcpt.Address().empty());
  struct Case {
    std::vector<std::string> options;
    int exit_code;
    std::string error;  // empty: one line starting "kvmail send: "
  };
  const std::vector<std::string> compose{"--from", "ann@example.com", "--to", "nobody@example.com"};
  auto with = [&compose](std::vector<std::string> options) {
    options.insert(options.end(), compose.begin(), compose.end());
    return options;
  };
  const std::string closed = ClosedPort();
  const Case cases[] = {
      {with({"--server", refuse_sender.Address()}), 69,
       "kvmail send: " + refuse_sender.Address() +
           ": MAIL FROM:<ann@example.com> refused: 550 5.7.1 Sender refused\n"},
      {with({"--server", refuse_rcpt.Address()}), 69,
       "kvmail send: " + refuse_rcpt.Address() +
           ": RCPT TO:<nobody@example.com> refused: 550 5.1.1 No such user here\n"},
      {with({"--server", closed}), 69,
       "kvmail send: " + closed + ": connect: [10061] Connection refused\n"},
      {with({"--server", "127.0.0.1:2525", "--attach", "/nonexistent/file.bin"}), 66, ""},
      {with({}), 64, "kvmail send: option --server is required (see kvmail send --help)\n"},
      {with({"--server", "127.0.0.1", "--timeout", "soon"}), 64, ""},
      {with({"--server", "127.0.0.1", "--bogus"}), 64, ""},
  };
  for (const Case& c : cases) {
    kvtest::ProcessResult result = Send(c.options);
    EXPECT_EQ(result.ExitCode, c.exit_code) << c.options[1] << result.Stderr;
    if (!c.error.empty()) {
      EXPECT_EQ(result.Stderr, c.error);
    } else {
      // One line naming what is wrong.
      EXPECT_EQ(result.Stderr.find('\n'), result.Stderr.size() - 1) << result.Stderr;
      EXPECT_EQ(result.Stderr.rfind("kvmail send: ", 0), 0u) << result.Stderr;
    }
    EXPECT_EQ(result.Stdout, "");
  }
}

TEST(KvmailSend, ProgressBarWhenForced) {
  Server server;
  ASSERT_FALSE(server.Address().empty());
  kvtest::TempDir dir;
  kvtest::WriteFile(dir.File("big.bin"), std::string(3u << 20, 'x'));
  kvtest::ProcessResult result =
      Send({"--server", server.Address(), "--from", "ann@example.com", "--to", "bob@example.com",
            "--attach", dir.File("big.bin"), "--progress"});
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_NE(result.Stderr.find("sending ["), std::string::npos);
  EXPECT_NE(result.Stderr.find("100%"), std::string::npos) << result.Stderr;
  kvtest::ProcessResult quiet =
      Send({"--server", server.Address(), "--from", "ann@example.com", "--to", "bob@example.com",
            "--attach", dir.File("big.bin"), "--progress", "--quiet"});
  EXPECT_EQ(quiet.ExitCode, 0);
  EXPECT_EQ(quiet.Stderr, "");
}

// Every form --server takes is split as the socket splits it, and the error names the server
// as host and port, an IPv6 address in brackets. Nothing listens on the ports tried.
TEST(KvmailSend, ServerFormsAreSplitIntoHostAndPort) {
  if (ListensOnIPv6Loopback(25) || ListensOnIPv6Loopback(465))
    GTEST_SKIP() << "a server listens on [::1]:25 or 465, where this test needs a refusal";
  const std::string port = ClosedPortNumber();
  struct Case {
    std::string server;
    int exit_code;
    std::string error_start;  // the start of the one error line
  };
  const Case cases[] = {
      {"::1", 69, "kvmail send: [::1]:25: connect: "},
      {"[::1]", 69, "kvmail send: [::1]:25: connect: "},
      {"[::1]:" + port, 69, "kvmail send: [::1]:" + port + ": connect: "},
      {"smtp://[::1]:" + port + "/", 69, "kvmail send: [::1]:" + port + ": connect: "},
      {"smtps://[::1]", 69, "kvmail send: [::1]:465: connect: "},
      {"smtp://127.0.0.1:" + port, 69, "kvmail send: 127.0.0.1:" + port + ": connect: "},
      {"[::1]:0", 64, "kvmail send: option --server: the port '0' is not a number"},
      {"[::1]:65536", 64, "kvmail send: option --server: the port '65536' is not a number"},
      {"[::1]:smtp", 64, "kvmail send: option --server: the port 'smtp' is not a number"},
      {"127.0.0.1:", 64, "kvmail send: option --server: the port '' is not a number"},
      {"[::1]25", 64, "kvmail send: option --server needs a host name, not '[::1]25'"},
      {"[::1", 64, "kvmail send: option --server needs a host name, not '[::1'"},
      {":25", 64, "kvmail send: option --server needs a host name, not ':25'"},
      {"ftp://127.0.0.1", 64, "kvmail send: option --server takes smtp:// or smtps://"},
  };
  for (const Case& c : cases) {
    kvtest::ProcessResult result = Send({"--server", c.server, "--from", "ann@example.com", "--to",
                                         "bob@example.com", "--timeout", "10"});
    EXPECT_EQ(result.ExitCode, c.exit_code) << c.server << ": " << result.Stderr;
    EXPECT_EQ(result.Stderr.rfind(c.error_start, 0), 0u) << c.server << ": " << result.Stderr;
    EXPECT_EQ(result.Stderr.find('\n'), result.Stderr.size() - 1) << result.Stderr;
  }
}

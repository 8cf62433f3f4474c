// kvmail send against a real SMTP server on 127.0.0.1: delivery, refusals, errors, progress,
// ready-made messages of any size byte for byte, a message file that fails or changes while it is
// sent.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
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

namespace {

// "X-Filler-N: ..." lines of CR LF text up to Size bytes (each 100 bytes long but the last).
std::string FillerFields(size_t Size) {
  std::string fields;
  for (int n = 0; fields.size() < Size; ++n) {
    std::string line = "X-Filler-" + std::to_string(n) + ": ";
    line.append(98 - line.size(), 'f');
    fields += line + "\r\n";
  }
  fields.resize(Size);
  return fields;
}

// A body of CR LF lines, every other one starting with ".", of at least Size bytes.
std::string DottedBody(size_t Size) {
  std::string body;
  for (int n = 0; body.size() < Size; ++n)
    body += (n % 2 == 0 ? ".line " : "line ") + std::to_string(n) + " of the body\r\n";
  return body;
}

// Runs kvmail send with Args in a child whose every read(2) of exactly Count bytes fails with
// EIO; its exit status and standard error.
kvtest::ProcessResult SendWithFailingReadsOf(size_t Count, const std::vector<std::string>& Args) {
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // its low half
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(Count), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  std::vector<std::string> argv{kvtest::BinPath("kvmail"), "send"};
  argv.insert(argv.end(), Args.begin(), Args.end());
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  kvtest::ProcessResult result;
  int errors[2];
  if (pipe(errors) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(errors[1], STDERR_FILENO);
    close(errors[0]);
    close(errors[1]);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0)
      execv(args[0], args.data());
    _exit(127);
  }
  close(errors[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(errors[0], buffer, sizeof buffer)) > 0;)
    result.Stderr.append(buffer, static_cast<size_t>(n));
  close(errors[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    result.ExitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace

// A ready-made message reaches the server byte for byte, less its Bcc field, however its header
// block and body fall across the blocks the file is read in: a header block larger than the
// first block, a line break and the blank line split between two blocks, a file with no body.
TEST(KvmailSend, ReadyMadeMessageArrivesAsTheFileHoldsIt) {
  Server server;
  ASSERT_FALSE(server.Address().empty());
  constexpr size_t kBlock = 64 * 1024;  // the first read of the file
  const std::string start = "From: ann@example.com\r\nTo: bob@example.com\r\n";
  const std::string bcc = "Bcc: secret@example.com,\r\n\thidden@example.com\r\n";
  const std::string subject = "Subject: large\r\n";
  struct Case {
    const char* what;
    std::string header_before_bcc;  // the header block up to the Bcc field
    std::string rest;               // the rest of the file after the Bcc field
  };
  // The CR of a line break as the first block's last byte, its LF the next block's first.
  const std::string filler = FillerFields(kBlock - start.size() - 1);
  const Case cases[] = {
      {"a CR LF split between the blocks, the Bcc after it", start + filler + "\r\n",
       subject + "\r\n" + DottedBody(3u << 20)},
      {"the blank line split between the blocks", start + subject,
       FillerFields(kBlock - start.size() - subject.size() - bcc.size() - 3) + "\r\n\r\n" +
           DottedBody(200 * 1024)},
      {"a header block twice the first block", start + FillerFields(2 * kBlock) + "\r\n",
       subject + "\r\n" + DottedBody(1000)},
      {"no body and no blank line", start, subject + FillerFields(kBlock) + "\r\n"},
  };
  int delivered = 0;
  for (const Case& c : cases) {
    kvtest::TempDir dir;
    kvtest::WriteFile(dir.File("ready.eml"), c.header_before_bcc + bcc + c.rest);
    kvtest::ProcessResult result =
        Send({"--server", server.Address(), "--message", dir.File("ready.eml"), "--envelope-to",
              "archive@example.com", "--quiet"});
    ASSERT_EQ(result.ExitCode, 0) << c.what << ": " << result.Stderr;
    const std::string data =
        kvtest::ReadFile(server.Dir().File(std::to_string(++delivered) + ".eml"));
    // The client ends the data with a line break of its own before the ".".
    const std::string expected = c.header_before_bcc + c.rest + "\r\n";
    EXPECT_EQ(data.size(), expected.size()) << c.what;
    EXPECT_TRUE(data == expected) << c.what;
  }
}

// A message file whose reading fails while DATA sends its body ends the send with the status of
// an unreadable file (66), the server, the step, the file and the system's reason named, and the
// server, which has part of the message but never its end, delivers nothing. The body is read in
// blocks of 1 MiB; only those reads fail.
TEST(KvmailSend, AMessageFileFailingDuringDataFailsTheSend) {
  Server server;
  ASSERT_FALSE(server.Address().empty());
  kvtest::TempDir dir;
  // More than the first read takes, so part of the body is sent before the failing read.
  kvtest::WriteFile(dir.File("ready.eml"),
                    "From: ann@example.com\r\nSubject: cut\r\n\r\n" + DottedBody(512 * 1024));
  kvtest::ProcessResult result = SendWithFailingReadsOf(
      1 << 20, {"--server", server.Address(), "--message", dir.File("ready.eml"), "--envelope-to",
                "archive@example.com", "--quiet"});
  EXPECT_EQ(result.ExitCode, 66) << result.Stderr;
  EXPECT_EQ(result.Stderr, "kvmail send: " + server.Address() +
                               ": DATA: cannot read message file '" + dir.File("ready.eml") +
                               "': Input/output error; the message was not sent\n");
  EXPECT_EQ(server.Received(), 0);
  EXPECT_FALSE(std::filesystem::exists(server.Dir().File("1.eml")));
}

namespace {

// The header block and the body of a large message with Bcc fields: lines that start with "."
// (one of them nothing but "."), a bare LF line break, several MiB in all.
struct LargeMessage {
  // The message as the server must get it: the Bcc fields removed, every line break CR LF.
  std::string Sent;
  std::string File;  // the file's bytes
  size_t BodyLines = 0;

  LargeMessage() {
    const std::string from = "From: Ann <ann@example.com>\r\n";
    const std::string bcc = "Bcc: secret@example.com,\r\n\thidden@example.com\r\n";
    const std::string rest = "To: bob@example.com\r\nSubject: large\r\nBcc: third@example.com\r\n";
    const std::string body = "\r\n.\r\nbare LF\n" + DottedBody(6u << 20);
    Sent = kvtest::Canonical(from + "To: bob@example.com\r\nSubject: large\r\n" + body);
    File = from + bcc + rest + body;
    // The blank line ending the header block is not the body's, and the client ends the data
    // with a line break of its own: the body arrives with as many line breaks as this holds.
    BodyLines = static_cast<size_t>(std::count(body.begin(), body.end(), '\n'));
  }
};

// The defects Python's email package finds in the message in Path, whether it kept a Bcc field,
// and the lines of its body, one line.
std::string PythonReading(const std::string& Path) {
  kvtest::ProcessResult result = kvtest::RunPython(
      "import email, email.policy, sys\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
      "defects = [type(d).__name__ for part in m.walk() for d in part.defects]\n"
      "print(defects, 'Bcc' in m, m.get_payload(decode=True).count(b'\\n'))\n",
      {Path});
  EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
  return result.Stdout;
}

}  // namespace

// A large message file is sent straight from the file as it was before through the temporary
// file, which standard input still takes: byte for byte the same, its Bcc fields removed, and
// Python's email package reads it without a defect.
TEST(KvmailSend, AMessageFileArrivesAsTheSameMessageFromStandardInput) {
  Server server;
  ASSERT_FALSE(server.Address().empty());
  kvtest::TempDir dir;
  const LargeMessage message;
  kvtest::WriteFile(dir.File("large.eml"), message.File);
  const std::vector<std::string> common = {"--server", server.Address(), "--envelope-to",
                                           "archive@example.com", "--quiet"};
  struct Case {
    const char* what;
    std::string file;
    std::string input;
  };
  const Case cases[] = {{"the file", dir.File("large.eml"), ""},
                        {"standard input", "-", message.File}};
  int delivered = 0;
  std::vector<std::string> received;
  for (const Case& c : cases) {
    std::vector<std::string> options = common;
    options.insert(options.end(), {"--message", c.file});
    kvtest::ProcessResult result = Send(options, c.input);
    ASSERT_EQ(result.ExitCode, 0) << c.what << ": " << result.Stderr;
    const std::string data = server.Dir().File(std::to_string(++delivered) + ".eml");
    received.push_back(kvtest::ReadFile(data));
    // The client ends the data with a line break of its own before the ".".
    EXPECT_TRUE(received.back() == message.Sent + "\r\n") << c.what;
    EXPECT_EQ(PythonReading(data), "[] False " + std::to_string(message.BodyLines) + "\n")
        << c.what;
  }
  ASSERT_EQ(received.size(), 2u);
  EXPECT_TRUE(received[0] == received[1]);
}

// The message file changes between MAIL FROM and the data. One that is cut must not reach the
// server as a whole message: the send fails as for an unreadable file (66), saying where the file
// ended, and nothing is delivered. One that grows is sent as it was when the send began.
TEST(KvmailSend, AMessageFileChangingDuringTheSend) {
  const LargeMessage message;
  const size_t size = message.File.size();
  struct Case {
    const char* what;
    size_t size_at_rcpt;
  };
  const Case cases[] = {{"cut to half", size / 2}, {"grown by 3 MiB", size + (3u << 20)}};
  for (const Case& c : cases) {
    kvtest::TempDir dir;
    const std::string file = dir.File("changing.eml");
    kvtest::WriteFile(file, message.File);
    Server server({"--resize-at-rcpt", file, std::to_string(c.size_at_rcpt)},
                  "../tools/resizing_smtp_server.py");
    ASSERT_FALSE(server.Address().empty()) << c.what;
    kvtest::ProcessResult result = Send({"--server", server.Address(), "--message", file,
                                         "--envelope-to", "archive@example.com", "--quiet"});
    if (c.size_at_rcpt < size) {
      EXPECT_EQ(result.ExitCode, 66) << c.what << ": " << result.Stderr;
      EXPECT_EQ(result.Stderr, "kvmail send: " + server.Address() + ": DATA: message file '" +
                                   file + "' ended after " + std::to_string(c.size_at_rcpt) +
                                   " of its " + std::to_string(size) +
                                   " bytes; the message was not sent\n")
          << c.what;
      EXPECT_EQ(server.Received(), 0) << c.what;
      EXPECT_FALSE(std::filesystem::exists(server.Dir().File("1.eml"))) << c.what;
    } else {
      EXPECT_EQ(result.ExitCode, 0) << c.what << ": " << result.Stderr;
      EXPECT_EQ(kvtest::ReadFile(file).size(), c.size_at_rcpt) << c.what;
      EXPECT_TRUE(kvtest::ReadFile(server.Dir().File("1.eml")) == message.Sent + "\r\n") << c.what;
    }
  }
}

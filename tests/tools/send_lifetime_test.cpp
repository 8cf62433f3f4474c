// kvmail send as a process: a server that closes ends it at once with a clear text, a host
// lookup that never answers does not hold up its exit, and a killed send leaves no copy of
// the message in the temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "peers/scriptedpeer.h"
#include "support/testsupport.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> SendArguments(const std::string& server,
                                       const std::vector<std::string>& more) {
  std::vector<std::string> argv{
      kvtest::BinPath("kvmail"), "send", "--server",        server,   "--from",
      "ann@example.com",         "--to", "bob@example.com", "--quiet"};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

// What the open descriptors of process pid refer to.
std::vector<std::string> OpenFiles(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code ignored;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored))
    targets.push_back(std::filesystem::read_symlink(fd.path(), ignored).string());
  return targets;
}

// A program running on its own, its output thrown away, with TMPDIR set for it; killed and
// reaped on destruction when it still runs.
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::string>& argv, const std::string& tmpdir) {
    std::vector<std::string> env{"TMPDIR=" + tmpdir};
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (std::strncmp(*entry, "TMPDIR=", 7) != 0) env.emplace_back(*entry);
    std::vector<char*> args, envp;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~RunningProgram() {
    if (pid_ > 0 && Running()) Kill(SIGKILL);
  }
  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Sends the signal and reaps the program; its wait status.
  int Kill(int signal_number) {
    kill(pid_, signal_number);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  for (auto deadline = Clock::now() + limit; !done();
       std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    if (Clock::now() > deadline) return false;
  return true;
}

}  // namespace

TEST(KvmailSendEnds, AServerThatClosesEndsTheSendAtOnceWithAClearText) {
  // A reply line cut by the close: the text was empty before.
  kvtest::ScriptedPeer peer("reply 220 ready\nread-line\nsend 250-hello\\r\\n250-PIPE\nclose\n");
  auto started = Clock::now();
  kvtest::ProcessResult result =
      kvtest::RunProcess(SendArguments(peer.Address(), {"--timeout", "30"}));
  // A hang detector: the 30-second time-out must not be what ended the send.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(result.ExitCode, 75);  // temporary: another try may find the server well
  EXPECT_EQ(result.Stderr,
            "kvmail send: " + peer.Address() + ": HELO: Connection closed by the server\n");
}

TEST(KvmailSendEnds, AHostLookupThatNeverAnswersDoesNotHoldUpTheExit) {
  // The provider's lookup table plays a name server that does not answer for ten minutes.
  auto started = Clock::now();
  kvtest::ProcessResult result =
      kvtest::RunProcess(SendArguments("stuck.test:25", {"--timeout", "2"}), "",
                         {"KV_WSOCK_LOOKUPS=host stuck.test 127.0.0.1 600000"});
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(result.ExitCode, 75);
  EXPECT_EQ(result.Stderr, "kvmail send: stuck.test:25: connect: Operation timed out\n");
}

TEST(KvmailSendEnds, AKilledSendLeavesNoCopyOfTheMessage) {
  kvtest::TempDir input;
  kvtest::TempDir tmpdir;
  std::string body;
  while (body.size() < (8u << 20))
    body += "a line of the report, far more than the peer will take\n";
  kvtest::WriteFile(input.File("body.txt"), body);
  // The peer takes the start of the data, then stops reading: the send stays in its data phase.
  kvtest::ScriptedPeer peer(
      "rcvbuf 4096\nreply 220 ready\nread-line\nreply 250 hello\n"
      "expect MAIL FROM:<ann@example.com>\nreply 250 ok\nexpect RCPT TO:<bob@example.com>\nreply "
      "250 ok\n"
      "expect DATA\nreply 354 go ahead\nread-bytes 4096\nhold\n");
  RunningProgram send(
      SendArguments(peer.Address(), {"--timeout", "60", "--body", input.File("body.txt")}),
      tmpdir.Path());
  ASSERT_GT(send.Pid(), 0);
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string received = peer.Received();
        size_t data = received.find("DATA\r\n");
        return data != std::string::npos && received.size() >= data + 6 + 4096;
      },
      std::chrono::seconds(30)));
  ASSERT_TRUE(send.Running());
  // The message file was made in TMPDIR and is open, but it has no name there.
  std::vector<std::string> temporary;
  for (const std::string& target : OpenFiles(send.Pid()))
    if (target.rfind(tmpdir.Path() + "/kv", 0) == 0) temporary.push_back(target);
  ASSERT_EQ(temporary.size(), 1u);
  EXPECT_EQ(temporary[0].substr(temporary[0].size() - 10), " (deleted)") << temporary[0];
  EXPECT_TRUE(std::filesystem::is_empty(tmpdir.Path()));

  int status = send.Kill(SIGTERM);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(std::filesystem::is_empty(tmpdir.Path()));
  peer.Stop();
}

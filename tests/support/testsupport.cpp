// Shared test helpers.
#include "support/testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Gives the tests scratch directories, fixture and program paths, whole-file reads and writes, and
// a way to run a program to its end. The path helpers ask an environment variable first, through
// EnvOr, and fall back to a value compiled in. RunProcess forks, then feeds standard input and
// drains both outputs in one poll loop, so that a full pipe cannot leave the two sides waiting for
// each other. RunPython builds on the rest: it writes the script into a TempDir and hands it to
// RunProcess.
extern char** environ;

namespace kvtest {

namespace {
// A variable that is set but empty counts as unset, so TMPDIR="" still gives /tmp.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}
}  // namespace

TempDir::TempDir() {
  std::string base = EnvOr("TMPDIR", "/tmp");
  std::string pattern = base + "/kvtest-XXXXXX";
  // mkdtemp writes the final name over the X's in place, so it needs a writable, null-terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // The overload with an error code reports a failed removal without throwing, which a destructor
  // must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string DataPath(const std::string& name) {
  return EnvOr("KV_TEST_DATA", KV_SOURCE_DIR "/tests/data") + "/" + name;
}

std::string BinPath(const std::string& name) {
  return EnvOr("KV_BIN_DIR", KV_BINARY_DIR "/bin") + "/" + name;
}

std::string PythonPath() {
  return EnvOr("KV_PYTHON", KV_DEFAULT_PYTHON);
}

std::string ArtifactPath(const std::string& name) {
  std::string dir = EnvOr("KV_ARTIFACTS", KV_ARTIFACTS_DIR);
  std::filesystem::create_directories(dir);
  return dir + "/" + name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Canonical(const std::string& bytes) {
  std::string canonical;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      // Skips the LF of a CR LF pair so that it counts as one break: "a\r\nb\rc\n" becomes
      // "a\r\nb\r\nc\r\n".
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      canonical += "\r\n";
    } else {
      canonical += bytes[i];
    }
  }
  return canonical;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& stdin_bytes,
                         const std::vector<std::string>& extra_env) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  for (const std::string& extra : extra_env) env_strings.push_back(extra);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (std::string& entry : env_strings) env.push_back(entry.data());
    env.push_back(nullptr);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  // The parent must give up its copies of the write ends, or the reads below would never see the
  // end of the child's output.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Holds for the whole test process: writing to a child that has closed its input then fails with
  // an error instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  ProcessResult result;
  size_t written = 0;
  if (stdin_bytes.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  } else {
    // Writes never block, so a child that fills its output while we feed it cannot stall us.
    fcntl(in_pipe[1], F_SETFL, fcntl(in_pipe[1], F_GETFL) | O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  char chunk[65536];
  // Runs until both outputs have ended; input the child never read does not keep it going.
  while (out_open || err_open) {
    pollfd fds[3];
    int count = 0;
    int out_index = -1, err_index = -1, in_index = -1;
    if (out_open) {
      fds[count] = {out_pipe[0], POLLIN, 0};
      out_index = count++;
    }
    if (err_open) {
      fds[count] = {err_pipe[0], POLLIN, 0};
      err_index = count++;
    }
    if (in_pipe[1] >= 0) {
      fds[count] = {in_pipe[1], POLLOUT, 0};
      in_index = count++;
    }
    if (poll(fds, count, -1) < 0) continue;
    if (in_index >= 0 && fds[in_index].revents) {
      ssize_t n = write(in_pipe[1], stdin_bytes.data() + written, stdin_bytes.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A short write or EAGAIN leaves the pipe open for the next round. Closing it once all is
      // written gives the child its end of input; a child that stopped reading ends the feeding
      // too.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == stdin_bytes.size()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
    if (out_index >= 0 && fds[out_index].revents) {
      ssize_t n = read(out_pipe[0], chunk, sizeof chunk);
      if (n > 0)
        result.Stdout.append(chunk, static_cast<size_t>(n));
      else
        out_open = false;
    }
    if (err_index >= 0 && fds[err_index].revents) {
      ssize_t n = read(err_pipe[0], chunk, sizeof chunk);
      if (n > 0)
        result.Stderr.append(chunk, static_cast<size_t>(n));
      else
        err_open = false;
    }
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gets 128 plus its number, as in a shell: SIGKILL (9) gives 137. A
  // failed execve shows as 127.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProcessResult RunPython(const std::string& script, const std::vector<std::string>& args,
                        const std::string& stdin_bytes) {
  TempDir dir;
  std::string path = dir.File("script.py");
  WriteFile(path, script);
  std::vector<std::string> argv{PythonPath(), path};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, stdin_bytes);
}

}  // namespace kvtest

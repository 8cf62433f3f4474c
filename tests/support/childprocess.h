// A child process the test talks to while it runs (a real server on loopback): started with
// pipes on its standard input and output, read line by line, stopped on destruction.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kvtest {

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of its standard output without the line break; "" after timeout_ms or at
  // the end of its output.
  std::string ReadLine(int timeout_ms = 10000);
  // Closes its standard input (the servers here end when it closes), then waits for it to
  // end, killing it after a grace period. Returns its exit status.
  int Stop();

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string buffered_;
};

}  // namespace kvtest

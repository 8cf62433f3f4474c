// A real SMTP server for tests (aiosmtpd on 127.0.0.1, tests/client/smtp_server.py or a script
// built on it): started with options, its address read from its "PORT n" line, and what it
// stored (N.json envelope, N.eml data) found in a scratch directory.
#pragma once

#include <string>
#include <vector>

#include "support/childprocess.h"
#include "support/testsupport.h"

namespace kvtest {

class SmtpTestServer {
 public:
  // script: a path relative to tests/data ("../client/smtp_server.py").
  explicit SmtpTestServer(const std::vector<std::string>& options = {},
                          const std::string& script = "../client/smtp_server.py");

  // "127.0.0.1:<port>", or "" when the server did not start.
  const std::string& Address() const { return address_; }
  // Where it stores what it receives.
  const TempDir& Dir() const { return dir_; }
  // How many messages it has accepted.
  int Received() const;
  // Ends the server now (its address then refuses connections).
  void Stop() { process_.Stop(); }

 private:
  std::vector<std::string> Args(const std::vector<std::string>& options,
                                const std::string& script) const;

  TempDir dir_;
  ChildProcess process_;
  std::string address_;
};

}  // namespace kvtest

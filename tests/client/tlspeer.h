// The scripted TLS peer on 127.0.0.1 (tests/peers/tls_peer.py) for the socket's TLS tests and
// for kvmail send's broken-session tests: one connection in the given mode with the given
// certificate, its CA written into a temporary directory.
#pragma once

#include <string>

#include "support/childprocess.h"
#include "support/testsupport.h"

namespace kvtest {

class TlsPeer {
 public:
  TlsPeer(const std::string& mode, const std::string& cert)
      : process_(
            {PythonPath(), DataPath("../peers/tls_peer.py"), dir_.File("ca.pem"), mode, cert}) {
    std::string line = process_.ReadLine(20000);
    if (line.rfind("PORT ", 0) == 0) port_ = line.substr(5);
  }
  const std::string& Port() const { return port_; }
  std::string CAFile() const { return dir_.File("ca.pem"); }
  // The peer's next report ("HANDSHAKE DONE TLSv1.3", "HANDSHAKE FAILED ...").
  std::string Report() { return process_.ReadLine(10000); }

 private:
  TempDir dir_;
  ChildProcess process_;
  std::string port_;
};

}  // namespace kvtest

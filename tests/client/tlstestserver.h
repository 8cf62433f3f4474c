// aiosmtpd with TLS on 127.0.0.1 (tests/client/smtp_tls_server.py) for the SMTP client's
// Security and AUTH tests, and a client set up to send one small message to it.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mail/client/kvsmtp.h"
#include "mail/model/kvmsg.h"
#include "mail/model/kvmsgcls.h"
#include "support/smtpserver.h"
#include "support/testsupport.h"

namespace kvtest {

class TlsServer : public SmtpTestServer {
 public:
  // options: the mode, then its extras ("starttls", "size=100"). script: the server, or a
  // script built on it (a path relative to tests/data).
  explicit TlsServer(const std::vector<std::string>& options,
                     const std::string& script = "../client/smtp_tls_server.py")
      : SmtpTestServer(options, script) {}
  explicit TlsServer(const std::string& mode) : TlsServer(std::vector<std::string>{mode}) {}
  std::string CAFile() const { return Dir().File("ca.pem"); }
  // "EHLO plain", "MAIL tls", ... one line per command the server handled.
  std::string Commands() const {
    std::ifstream log(Dir().File("commands.log"));
    return std::string(std::istreambuf_iterator<char>(log), {});
  }
};

// Reads the stored message with Python's email package.
inline const char kReadTlsMessage[] = R"(
import email, email.policy, json, sys
d = sys.argv[1]
env = json.load(open(d + '/1.json'))
msg = email.message_from_bytes(open(d + '/1.eml', 'rb').read(), policy=email.policy.default)
print('FROM', env['mail_from'], 'RCPT', ' '.join(env['rcpt_tos']))
print('SUBJECT', msg['subject'])
body = msg.get_body(preferencelist=('plain',)).get_content()
print('BODY', json.dumps(body.replace('\r\n', '\n').rstrip('\n')))
)";

// What kReadTlsMessage prints for the message TlsSending sends.
inline const char kTlsMessageAsRead[] =
    "FROM customer@example.com RCPT feedback@kestrin.example\n"
    "SUBJECT Report over TLS\n"
    "BODY \"First line\\n.a line with a dot\"\n";

// The first message the server stored, as kReadTlsMessage prints it (or the reader's error).
inline std::string StoredMessage(const TlsServer& server) {
  ProcessResult read = RunPython(kReadTlsMessage, {server.Dir().Path()});
  return read.ExitCode == 0 ? read.Stdout : read.Stderr;
}

struct TlsSending {
  TlsSending(const TlsServer& server, TSecurityMode security) : smtp(nullptr) {
    message.Sender()->Address = "customer@example.com";
    message.Recipients()->Add("feedback@kestrin.example", "");
    message.Subject = "Report over TLS";
    message.Body()->Add("First line");
    message.Body()->Add(".a line with a dot");
    smtp.SetWinsockLoaded(true);
    smtp.Counter->TimeOut = 10;
    smtp.Server = server.Address();
    smtp.CAFile = server.CAFile();
    smtp.Security = security;
    smtp.SetMailMessage(&message);
  }
  TkvMessage message{nullptr};
  TkvSMTP smtp;
};

}  // namespace kvtest

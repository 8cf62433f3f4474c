// The steps of kvmail send's SMTP conversation as the tool follows them from the replies it
// reads, so that an error names the step that failed ("RCPT TO:<a@b> refused: 550 ..."), and
// the exit status each kind of failure calls for.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

class SmtpSteps {
 public:
  // Sender and Recipients: the envelope, in the order the client sends it.
  SmtpSteps(std::string Sender, std::vector<std::string> Recipients);

  // The client starts to connect (host lookup, TCP connection, then the greeting).
  void Connecting();
  // The opening exchange is done; the mail transaction comes next.
  void LoggedIn();
  // The closing exchange starts.
  void Quitting();
  // The command the client sent last, as it shows it ("EHLO host", "AUTH PLAIN"): during the
  // opening exchange it names the running step.
  void Sent(const std::string& Command);
  // The client read a reply line with its code (-1 when it has none); the last line of a
  // reply ends the step it answers when its code is of the class the step expects.
  void Replied(const std::string& Line, int32_t Code);
  // The send has failed: the running step stays the one that failed, whatever the clean-up
  // reads.
  void Freeze() { frozen_ = true; }
  // The server refused Address in the running RCPT TO step.
  void RecipientRefused(const std::string& Address);

  // The running step: "connect", "greeting", "HELO", "MAIL FROM:<a>", "RCPT TO:<b>", "DATA",
  // "end of data" or "QUIT".
  std::string Name() const;
  // What went wrong in the running step, one line: "RCPT TO:<b> refused: 550 ...".
  std::string Describe(const std::exception& Error) const;
  // The code of the last reply line read, -1 when it had none or nothing was read.
  int32_t LastReplyCode() const { return last_code_; }

 private:
  enum class Step { kConnect, kGreeting, kHelo, kMailFrom, kRecipient, kData, kEndOfData, kQuit };
  // The reply class (2 for 2xx) that lets Step go on.
  static int ExpectedClass(Step Step);
  void Advance();

  std::string sender_;
  std::vector<std::string> recipients_;
  Step step_ = Step::kConnect;
  size_t recipient_ = 0;  // the index of the running RCPT TO
  std::string opening_;   // the running command of the opening exchange ("STARTTLS")
  std::string refused_;   // the address of a refused RCPT TO, as the client reported it
  int32_t last_code_ = -1;
  bool frozen_ = false;
};

// The exit status for an SMTP reply code that ended the send: 4xx temporary (EX_TEMPFAIL);
// 530, 534, 535 and 538 authentication (EX_NOPERM, RFC 4954 6); other 5xx permanent
// (EX_UNAVAILABLE); anything else is not what the step can be answered with (EX_PROTOCOL).
int ReplyStatus(int32_t Code);

// The exit status for a socket error text: an unknown host (EX_NOHOST), a refused connection
// (EX_UNAVAILABLE), a certificate that cannot be trusted, STARTTLS or a login method the
// server does not offer (EX_UNAVAILABLE), a failed TLS handshake or session or a hostile AUTH
// challenge (EX_PROTOCOL), an unreadable CA file (EX_NOINPUT), a user name or secret that
// cannot be sent (EX_DATAERR), and otherwise a network failure worth another try (EX_TEMPFAIL):
// time-outs, a connection closed or reset.
int SocketErrorStatus(const std::string& Text);

// Following the steps of the SMTP conversation from its replies (RFC 5321 3.3 gives the order:
// greeting, HELO, MAIL, one RCPT per recipient, DATA, the data, QUIT).
#include "tools/smtpsteps.h"

#include <sysexits.h>

#include <utility>

#include "common/exceptions.h"
#include "common/messagetable.h"
#include "tools/exitcodes.h"

// Tracks which step of an SMTP send is running and turns failures into a message and an exit
// status. The client's calls set the phase (connect, mail transaction, quit), and within a phase
// each final reply of the expected class moves the step on. A reply of another class leaves the
// step where it is, so a later Describe names the step that failed. Two free functions map reply
// codes and socket error texts to sysexits values without using that state.
SmtpSteps::SmtpSteps(std::string Sender, std::vector<std::string> Recipients)
    : sender_(std::move(Sender)), recipients_(std::move(Recipients)) {}

void SmtpSteps::Connecting() {
  step_ = Step::kConnect;
}

void SmtpSteps::LoggedIn() {
  step_ = Step::kMailFrom;
  recipient_ = 0;
}

void SmtpSteps::Quitting() {
  step_ = Step::kQuit;
}

void SmtpSteps::Sent(const std::string& Command) {
  if (frozen_ || step_ != Step::kHelo || Command.empty()) return;
  // "EHLO host" is cut to "EHLO", while "AUTH PLAIN" stays whole so the error shows the login
  // method. A command without a space, such as "STARTTLS", is kept entire because find gives npos.
  opening_ = Command.starts_with("AUTH ") ? Command : Command.substr(0, Command.find(' '));
}

void SmtpSteps::RecipientRefused(const std::string& Address) {
  refused_ = Address;
}

int SmtpSteps::ExpectedClass(Step Step) {
  return Step == Step::kData ? 3 : 2;
}

void SmtpSteps::Replied(const std::string& Line, int32_t Code) {
  // "250-..." is a line of a reply that goes on (RFC 5321 4.2.1).
  if (frozen_ || (Line.size() > 3 && Line[3] == '-')) return;
  last_code_ = Code;
  // The first reply of a connection is its greeting.
  if (step_ == Step::kConnect) step_ = Step::kGreeting;
  // A greeting of 220 passes through kGreeting to kHelo in this one call; 554 stays at kGreeting.
  // A code of -1 divides to 0 and so never advances.
  if (Code / 100 == ExpectedClass(step_)) Advance();
}

void SmtpSteps::Advance() {
  switch (step_) {
    case Step::kGreeting:
      step_ = Step::kHelo;
      break;
    case Step::kMailFrom:
    case Step::kRecipient:
      // The reply to MAIL FROM has no recipient to count. With two recipients, three 250 replies
      // lead from kMailFrom through indexes 0 and 1 to kData.
      if (step_ == Step::kRecipient) ++recipient_;
      step_ = recipient_ < recipients_.size() ? Step::kRecipient : Step::kData;
      break;
    case Step::kData:
      step_ = Step::kEndOfData;
      break;
    case Step::kEndOfData:
      step_ = Step::kQuit;
      break;
    case Step::kConnect:
    case Step::kHelo:  // the opening exchange may hold more than one command: LoggedIn ends it
    case Step::kQuit:
      break;
  }
}

std::string SmtpSteps::Name() const {
  switch (step_) {
    case Step::kConnect:
      return "connect";
    case Step::kGreeting:
      return "greeting";
    case Step::kHelo:
      return opening_.empty() ? "HELO" : opening_;
    case Step::kMailFrom:
      return "MAIL FROM:<" + sender_ + ">";
    case Step::kRecipient:
      // The reported address takes precedence over the one at the index.
      if (!refused_.empty()) return "RCPT TO:<" + refused_ + ">";
      return "RCPT TO:<" + (recipient_ < recipients_.size() ? recipients_[recipient_] : "") + ">";
    case Step::kData:
      return "DATA";
    case Step::kEndOfData:
      return "end of data";
    case Step::kQuit:
      return "QUIT";
  }
  return "";
}

std::string SmtpSteps::Describe(const std::exception& Error) const {
  if (dynamic_cast<const EServerError*>(&Error) != nullptr) {
    // A server error after a code outside 4xx and 5xx, such as 250 or -1, is worded as unexpected,
    // not as a refusal.
    const bool protocol = ReplyStatus(last_code_) == EX_PROTOCOL;
    return Name() + (protocol ? ": unexpected reply: " : " refused: ") + Error.what();
  }
  return Name() + ": " + Error.what();
}

int ReplyStatus(int32_t Code) {
  if (Code >= 400 && Code <= 499) return EX_TEMPFAIL;
  // Must precede the general 5xx test, which would otherwise claim these codes.
  if (Code == 530 || Code == 534 || Code == 535 || Code == 538) return EX_NOPERM;
  if (Code >= 500 && Code <= 599) return EX_UNAVAILABLE;
  return EX_PROTOCOL;
}

int SocketErrorStatus(const std::string& Text) {
  // Winsock's texts start with their number: "[11001] Host not found".
  if (Text.starts_with("[11001]") || Text.starts_with("[11004]")) return EX_NOHOST;
  if (Text.starts_with("[10061]")) return EX_UNAVAILABLE;
  struct Kind {
    uint16_t Code;
    int Status;
  };
  static const Kind kKinds[] = {
      {SCertificateNotTrusted, EX_UNAVAILABLE}, {SCertificateNameMismatch, EX_UNAVAILABLE},
      {SCertificateExpired, EX_UNAVAILABLE},    {SStartTlsNotOffered, EX_UNAVAILABLE},
      {SLoginNeedsTls, EX_UNAVAILABLE},         {SAuthMethodNotOffered, EX_UNAVAILABLE},
      {SNoAuthMethod, EX_UNAVAILABLE},          {STlsHandshakeFailed, EX_PROTOCOL},
      {STlsSessionFailed, EX_PROTOCOL},         {SAuthChallengeNotBase64, EX_PROTOCOL},
      {SCAFileUnreadable, EX_NOINPUT},          {SCredentialControlCharacter, EX_DATAERR},
  };
  for (const Kind& kind : kKinds) {
    // The text up to its placeholder: what the failure adds differs every time.
    const std::string text = MessageTextOrEmpty(kind.Code);
    const std::string fixed = text.substr(0, text.find("%s"));
    // Every text starts with an empty string, so a missing message, or one that begins with its
    // placeholder, must not match.
    if (!fixed.empty() && Text.starts_with(fixed)) return kind.Status;
  }
  return EX_TEMPFAIL;
}

// The SMTP client: delivers the message linked in MailMessage to an SMTP server in one call,
// Send. The message is first written as its complete MIME text into a temporary file (or into
// the stream a subclass makes instead); only then is the envelope sent, and the stream's bytes go
// out as the mail data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classlib/stringlist.h"
#include "common/events.h"
#include "classlib/visibility.h"
#include "mail/client/kvmb.h"

KV_PUBLIC_BEGIN

class TkvMessage;
class TStream;

// How the conversation is protected. smNone speaks plain SMTP with HELO; every other mode
// speaks ESMTP (EHLO, RFC 5321 4.1.1.1) and TLS.
enum TSecurityMode {
  smNone,               // no TLS, HELO
  smStartTLS,           // STARTTLS required (RFC 3207): without it nothing is sent
  smStartTLSIfOffered,  // STARTTLS when the server offers it, plain otherwise
  smImplicitTLS,        // TLS from the first byte (RFC 8314 3.3), port 465 unless one is given
};

// How the client logs in (RFC 4954) when UserName is set.
enum TAuthMethod {
  amAuto,     // XOAUTH2 when OAuth2Token is set; otherwise PLAIN, then LOGIN, as offered
  amPlain,    // RFC 4616
  amLogin,    // the user name and the password each answer one challenge
  amXOAuth2,  // a bearer token (RFC 6750) in the XOAUTH2 form
};

class TkvSMTP : public TkvMailBase {
 public:
  // RFC 8314 3.3: implicit TLS submission listens on 465.
  static constexpr uint16_t kImplicitTlsPort = 465;
  explicit TkvSMTP(TComponent* AOwner);
  ~TkvSMTP() override;

  // Sends MailMessage; raises on any failure. The connection is ended in every case.
  void Send();

  void Open() override;
  void Login() override;
  void Logout() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  TkvMessage* MailMessage() const { return FMailMessage; }
  void SetMailMessage(TkvMessage* Value);

  TNotifyEvent OnPrepare;
  TNotifyEvent OnSending;
  TNotifyEvent OnMailSent;
  TkvAddressRejectedEvent OnAddressRejected;
  // When it holds entries, the RCPT TO commands go to exactly these addresses instead of the
  // message's lists.
  TStringList* const EnvelopeRecipients;
  // Published: smNone unless set.
  TSecurityMode Security = smNone;
  // The extensions the server's last EHLO reply named, one per line as the server wrote
  // them without the reply code ("SIZE 1000000", "STARTTLS"); empty after HELO.
  TStringList* const Extensions;
  // True when the last EHLO reply named Keyword (compared without regard to case).
  bool ServerOffers(const std::string& Keyword) const;

  // Published. Set, it makes Login log in after EHLO, and only over TLS.
  std::string UserName;
  // Public but never published, so no form description holds it; never logged, never part
  // of an error text or of LastCommand.
  std::string Password;
  // An OAuth 2.0 access token for XOAUTH2; as secret as Password and kept the same way.
  std::string OAuth2Token;
  // Published: amAuto unless set.
  TAuthMethod AuthMethod = amAuto;

  // The command the last reply answered ("MAIL FROM:<a@b>"; "" for the greeting). An AUTH
  // step is shown as "AUTH <method>": what it carried is never kept.
  const std::string& LastCommand() const { return FLastCommand; }
  // Every line of the last reply, as the server wrote them, joined by LF; LastReply holds
  // its last line.
  std::string LastReplyText() const;
  // The step whose refusal raised EServerError last, kept past the clean-up's QUIT: the
  // command as LastCommand showed it and the whole reply as LastReplyText gave it. Both are
  // cleared when Send or Login starts.
  const std::string& RefusedCommand() const { return FRefusedCommand; }
  const std::string& RefusedReply() const { return FRefusedReply; }

 protected:
  // The stream the data phase sends, made once MailMessage is valid: a new temporary file. An
  // override may make a stream that produces the text as it is read; its Size must be known once
  // WriteMessageText has run (MAIL FROM announces it), and it is read once, from its start,
  // during DATA. A stream that ends before its Size or fails while it is read makes Send raise
  // without the end of data.
  virtual std::unique_ptr<TStream> NewMessageStream();
  // Writes MailMessage's whole text into the stream NewMessageStream made, after OnPrepare.
  virtual void WriteMessageText(TStream& Stream);

 private:
  // HELO with the local host name, then a bare HELO when that is refused.
  void SendHelo();
  // EHLO; true with Extensions filled when the server accepts it, false when it refuses it
  // with 5xx; another reply raises EServerError.
  bool SendEhlo();
  // EHLO, STARTTLS as Security asks, or HELO.
  void OpenDialogue();
  // STARTTLS, the handshake and the new EHLO (RFC 3207 4.2).
  void UpgradeToTls();
  // Sends Command, remembers Shown as LastCommand and reads the whole reply.
  int32_t Exchange(const std::string& Command, const std::string& Shown);
  int32_t Exchange(const std::string& Command) { return Exchange(Command, Command); }
  // Reads one reply line by line (RFC 5321 4.2.1), keeping every line; LastReply ends as
  // its last line. A reply of more than kMaxReplyLines lines closes the connection.
  int32_t ReadWholeReply();
  // Keeps LastReply as the reply's next line, any secret in it masked.
  void KeepReplyLine();
  // Closes the connection without QUIT and raises the text numbered Code.
  void AbandonDialogue(uint16_t Code);
  // No EHLO reply of a real server comes near this; a flood of lines ends here.
  static constexpr size_t kMaxReplyLines = 1000;
  // What follows the keyword Keyword in the extension line naming it ("" when none does).
  std::string ExtensionParameters(const std::string& Keyword) const;

  // AUTH (RFC 4954) with the method AuthMethod and the server's offer select.
  void Authenticate();
  TAuthMethod ChooseAuthMethod();
  bool ServerOffersAuth(TAuthMethod Method) const;
  void AuthPlain();
  void AuthLogin();
  void AuthXOAuth2();
  // A 334 reply is expected; its text must be base64 (RFC 4954 4).
  void ExpectChallenge(int32_t code);
  // Ends the exchange: a further challenge is answered with Closing, then the reply must be
  // of class 2.
  void FinishAuth(int32_t code, const std::string& Closing);
  // Refuses a user name or secret that could break the AUTH line, before any is sent.
  void CheckCredentials();

  void Transfer();
  // Calls Visit(address, cut_to_255) for each envelope recipient, in the order sent.
  template <class Visitor>
  void ForEachRecipient(Visitor Visit);
  // The parameters MAIL FROM carries (RFC 1870 SIZE, RFC 6531 SMTPUTF8); refuses a message
  // the server said it would not take, before MAIL FROM.
  std::string MailParameters();
  bool EnvelopeHasNonAscii();
  void SendEnvelope();
  void SendRecipient(const std::string& Address, bool cut_to_255);
  void SendData();
  // Closes the connection in the middle of the data: neither "." nor QUIT may follow, or the
  // server would take the bytes it has as the whole message (QUIT would be one more line of it).
  void AbandonData();
  // Raises EServerError with LastReply unless the reply code is of class reply_class.
  void ExpectClass(int32_t code, int reply_class);
  // Keeps the refused step and raises EServerError with LastReply.
  [[noreturn]] void RaiseServerError();
  // Refuses an address that could carry a second command into the dialogue.
  static void CheckEnvelopeAddress(const std::string& Address);

  TkvMessage* FMailMessage = nullptr;
  // The stream NewMessageStream made, while Transfer holds it.
  TStream* FMessageStream = nullptr;
  std::string FLastCommand;
  std::string FRefusedCommand;
  std::string FRefusedReply;
  std::vector<std::string> FReplyLines;
  // What AUTH is sending now, masked in every reply line read meanwhile.
  std::vector<std::string> FSecrets;
};

KV_PUBLIC_END

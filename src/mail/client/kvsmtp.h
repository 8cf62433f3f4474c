// The SMTP client: delivers the message linked in MailMessage to an SMTP server in one call,
// Send. The message is first written as its complete MIME text into a temporary file; only
// then is the envelope sent, and the file's bytes go out as the mail data.
#pragma once

#include <string>

#include "classlib/stringlist.h"
#include "common/events.h"
#include "mail/client/kvmb.h"

class TkvMessage;
class TTempFileStream;

// How the conversation is protected. smNone speaks plain SMTP with HELO; every other mode
// speaks ESMTP (EHLO, RFC 5321 4.1.1.1) and TLS.
enum TSecurityMode {
  smNone,               // no TLS, HELO
  smStartTLS,           // STARTTLS required (RFC 3207): without it nothing is sent
  smStartTLSIfOffered,  // STARTTLS when the server offers it, plain otherwise
  smImplicitTLS,        // TLS from the first byte (RFC 8314 3.3), port 465 unless one is given
};

class TkvSMTP : public TkvMailBase {
 public:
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

 private:
  // HELO with the local host name, then a bare HELO when that is refused.
  void SendHelo();
  // EHLO; true with Extensions filled when the server accepts it, false when it refuses it
  // with 5xx; another reply raises EServerError.
  bool SendEhlo();
  // Reads the EHLO reply line by line, keeping each extension line (RFC 5321 4.1.1.1).
  int32_t ReadEhloReply();
  // STARTTLS, the handshake and the new EHLO (RFC 3207 4.2).
  void UpgradeToTls();
  void Transfer();
  void SendEnvelope();
  void SendRecipient(const std::string& Address, bool cut_to_255);
  void SendData();
  // Raises EServerError with LastReply unless the reply code is of class reply_class.
  void ExpectClass(int32_t code, int reply_class);
  // Refuses an address that could carry a second command into the dialogue.
  static void CheckEnvelopeAddress(const std::string& Address);

  TkvMessage* FMailMessage = nullptr;
  TTempFileStream* FMessageStream = nullptr;
};

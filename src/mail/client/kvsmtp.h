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

 private:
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

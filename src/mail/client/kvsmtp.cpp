// The SMTP client (RFC 5321): HELO, MAIL FROM, RCPT TO, DATA, the data, ".", QUIT.
#include "mail/client/kvsmtp.h"

#include <memory>

#include "classlib/application.h"
#include "classlib/sysutils.h"
#include "classlib/typinfo.h"
#include "common/exceptions.h"
#include "common/messagetable.h"
#include "mail/client/smtpdatastream.h"
#include "mail/model/kvmsg.h"
#include "util/tempfilestream.h"

namespace {

// A reply is of class n when its code divided by 100 is n; -1 is of class 0.
int ReplyClass(int32_t code) {
  return code / 100;
}

// "MAIL FROM:<" address ">" within 255 characters: what does not fit is dropped, the closing
// ">" too.
std::string CommandWithin255(const std::string& verb, const std::string& address) {
  std::string command = verb + address + ">";
  if (command.size() > 255) command.resize(255);
  return command;
}

}  // namespace

TkvSMTP::TkvSMTP(TComponent* AOwner)
    : TkvMailBase(AOwner), EnvelopeRecipients(new TStringList), Extensions(new TStringList) {
  ServiceName = "smtp";
  DefaultPort = 25;
}

TkvSMTP::~TkvSMTP() {
  delete Extensions;
  delete EnvelopeRecipients;
}

void TkvSMTP::SetMailMessage(TkvMessage* Value) {
  FMailMessage = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TkvSMTP::Notification(TComponent* AComponent, TOperation Operation) {
  TkvMailBase::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent != nullptr &&
      AComponent == static_cast<TComponent*>(FMailMessage))
    FMailMessage = nullptr;
}

void TkvSMTP::Open() {
  CheckServer();
  ResetState();
  TkvMailBase::Open();
  // RFC 8314 3.3: implicit TLS submission listens on 465.
  if (Security == smImplicitTLS && GetPortPart() == 0) Port = 465;
}

void TkvSMTP::ExpectClass(int32_t code, int reply_class) {
  if (ReplyClass(code) != reply_class) throw EServerError(LastReply);
}

void TkvSMTP::Login() {
  Extensions->Clear();
  ImplicitTLS = Security == smImplicitTLS;
  ConnectSocket();
  ExpectClass(ReadReply(), 2);
  if (Security == smNone) {
    SendHelo();
    return;
  }
  if (!SendEhlo()) {
    // An RFC 821 server: only STARTTLS needs the extensions.
    if (Security == smStartTLS) RaiseSocketError(SStartTlsNotOffered);
    SendHelo();
    return;
  }
  bool wanted = Security == smStartTLS || Security == smStartTLSIfOffered;
  if (!wanted || TLSActive()) return;
  if (ServerOffers("STARTTLS"))
    UpgradeToTls();
  else if (Security == smStartTLS)
    RaiseSocketError(SStartTlsNotOffered);
}

void TkvSMTP::SendHelo() {
  SendLine("HELO " + LocalHostName);
  if (ReplyClass(ReadReply()) != 2) {
    SendLine("HELO");
    ExpectClass(ReadReply(), 2);
  }
}

bool TkvSMTP::SendEhlo() {
  Extensions->Clear();
  SendLine("EHLO " + LocalHostName);
  int32_t code = ReadEhloReply();
  if (ReplyClass(code) == 5) {
    Extensions->Clear();
    return false;
  }
  ExpectClass(code, 2);
  return true;
}

int32_t TkvSMTP::ReadEhloReply() {
  // RFC 5321 4.1.1.1: the first line greets, each further line names one extension.
  int32_t code = ReadLine(LastReply);
  bool more = code > 0 && Pos("-", LastReply) == 4;
  while (more) {
    int32_t next = ReadLine(LastReply);
    more = !(next == code && Pos(" ", LastReply) == 4);
    if (next == code && LastReply.size() > 4) Extensions->Add(LastReply.substr(4));
  }
  return code;
}

bool TkvSMTP::ServerOffers(const std::string& Keyword) const {
  for (int i = 0; i < Extensions->Count(); ++i) {
    const std::string line = Extensions->Get(i);
    std::string name = line.substr(0, line.find(' '));
    if (SameText(name, Keyword)) return true;
  }
  return false;
}

void TkvSMTP::UpgradeToTls() {
  SendLine("STARTTLS");
  ExpectClass(ReadReply(), 2);
  StartTLS(GetHostPart());
  // RFC 3207 4.2: what the server said before TLS is forgotten and asked for again.
  if (!SendEhlo()) throw EServerError(LastReply);
}

void TkvSMTP::Logout() {
  Application->ProcessMessages();
  SendLine("QUIT");
  ExpectClass(ReadReply(), 2);
}

void TkvSMTP::Send() {
  try {
    OpenConnection();
    Transfer();
  } catch (...) {
    // The clean-up runs in every case; an exception it raises replaces the first one.
    CloseConnection();
    throw;
  }
  CloseConnection();
}

void TkvSMTP::CheckEnvelopeAddress(const std::string& Address) {
  for (unsigned char c : Address) {
    if (c < 0x20 || c == 0x7F)
      throw EMessageError("Envelope address \"" + Address.substr(0, 64) +
                          "\" contains a control character and cannot be sent");
  }
}

void TkvSMTP::Transfer() {
  if (FMailMessage == nullptr) RaiseSocketError(SMailMessageRequired);
  FMailMessage->Validate();
  // Every address the envelope will carry is checked before any command carries one.
  CheckEnvelopeAddress(FMailMessage->Sender()->Address);
  if (EnvelopeRecipients->Count() > 0) {
    for (int i = 0; i < EnvelopeRecipients->Count(); ++i)
      CheckEnvelopeAddress(EnvelopeRecipients->Get(i));
  } else {
    for (TkvAddressList* list :
         {FMailMessage->Recipients(), FMailMessage->CC(), FMailMessage->BCC()})
      for (int i = 0; i < list->Count(); ++i) CheckEnvelopeAddress(list->Items(i)->Address);
  }

  std::unique_ptr<TTempFileStream> stream(new TTempFileStream);
  FMessageStream = stream.get();
  try {
    if (OnPrepare) OnPrepare(this);
    FMailMessage->SaveToStream(*stream);
    if (OnSending) OnSending(this);
    SendEnvelope();
    SendData();
    if (OnMailSent) OnMailSent(this);
  } catch (...) {
    FMessageStream = nullptr;
    throw;
  }
  FMessageStream = nullptr;
}

void TkvSMTP::SendEnvelope() {
  SendLine(CommandWithin255("MAIL FROM:<", FMailMessage->Sender()->Address));
  ExpectClass(ReadReply(), 2);
  if (EnvelopeRecipients->Count() > 0) {
    for (int i = 0; i < EnvelopeRecipients->Count(); ++i)
      SendRecipient(EnvelopeRecipients->Get(i), false);
  } else {
    for (TkvAddressList* list :
         {FMailMessage->Recipients(), FMailMessage->CC(), FMailMessage->BCC()})
      for (int i = 0; i < list->Count(); ++i) SendRecipient(list->Items(i)->Address, true);
  }
  SendLine("DATA");
  ExpectClass(ReadReply(), 3);
}

void TkvSMTP::SendRecipient(const std::string& Address, bool cut_to_255) {
  SendLine(cut_to_255 ? CommandWithin255("RCPT TO:<", Address) : "RCPT TO:<" + Address + ">");
  if (ReplyClass(ReadReply()) == 2) return;
  bool proceed = false;
  if (OnAddressRejected) OnAddressRejected(this, Address, LastReply, proceed);
  if (!proceed) throw EServerError(LastReply);
}

void TkvSMTP::SendData() {
  // The file's text goes out dot-stuffed with CR LF line breaks; progress counts its bytes.
  TSmtpDataStream data(*FMessageStream);
  SendStream(data);
  SendLine("");
  SendLine(".");
  ExpectClass(ReadReply(), 2);
}

namespace {

const TClassInfo& kSMTPClass =
    PublishClass<TkvSMTP, TkvMailBase>("TkvSMTP")
        .Component("MailMessage", &TkvSMTP::MailMessage, &TkvSMTP::SetMailMessage)
        .Integer("DefaultPort", &TkvSMTP::DefaultPort)
        .Enum("Security", &TkvSMTP::Security,
              {"smNone", "smStartTLS", "smStartTLSIfOffered", "smImplicitTLS"})
        .Default(smNone)
        .Event("OnProgress", &TkvSMTP::OnProgress)
        .Event("OnPrepare", &TkvSMTP::OnPrepare)
        .Event("OnSending", &TkvSMTP::OnSending)
        .Event("OnMailSent", &TkvSMTP::OnMailSent)
        .Event("OnAddressRejected", &TkvSMTP::OnAddressRejected);

}  // namespace

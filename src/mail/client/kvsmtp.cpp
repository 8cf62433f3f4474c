// The SMTP client (RFC 5321): HELO or EHLO, STARTTLS (RFC 3207), AUTH (RFC 4954), MAIL FROM,
// RCPT TO, DATA, the data, ".", QUIT.
#include "mail/client/kvsmtp.h"

#include <charconv>
#include <memory>
#include <string_view>

#include "classlib/application.h"
#include "classlib/sysutils.h"
#include "classlib/typinfo.h"
#include "common/exceptions.h"
#include "codecs/base64.h"
#include "common/messagetable.h"
#include "mail/client/smtpdatastream.h"
#include "mail/model/kvmsg.h"
#include "util/tempfilestream.h"

using namespace kvcl;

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

// The standard base64 of bytes, whole, without line breaks.
std::string Base64Of(const std::string& bytes) {
  std::string encoded;
  Base64Encode(bytes, encoded, std::string::npos);
  return encoded;
}

// The names AUTH gives the methods (RFC 4954 4), by TAuthMethod.
constexpr const char* kAuthMethodNames[] = {"", "PLAIN", "LOGIN", "XOAUTH2"};

// RFC 1870 4: "SIZE n" names the largest message the server takes; 0 or no number: no limit.
uint64_t SizeLimit(const std::string& parameters) {
  uint64_t limit = 0;
  std::from_chars(parameters.data(), parameters.data() + parameters.size(), limit);
  return limit;
}

bool HasNonAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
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
  CheckCredentials();
  ResetState();
  TkvMailBase::Open();
  if (Security == smImplicitTLS && GetPortPart() == 0) Port = kImplicitTlsPort;
}

void TkvSMTP::ExpectClass(int32_t code, int reply_class) {
  if (ReplyClass(code) != reply_class) RaiseServerError();
}

void TkvSMTP::RaiseServerError() {
  FRefusedCommand = FLastCommand;
  FRefusedReply = LastReplyText();
  throw EServerError(LastReply);
}

void TkvSMTP::AbandonDialogue(uint16_t Code) {
  // No QUIT follows: a server that broke the dialogue gets no further line.
  Close();
  RaiseSocketError(Code);
}

int32_t TkvSMTP::Exchange(const std::string& Command, const std::string& Shown) {
  FLastCommand = Shown;
  SendLine(Command);
  return ReadWholeReply();
}

int32_t TkvSMTP::ReadWholeReply() {
  // RFC 5321 4.2.1: "250-" begins a multi-line reply; the line "250 " ends it.
  FReplyLines.clear();
  int32_t code = ReadLine(LastReply);
  KeepReplyLine();
  bool more = code > 0 && Pos("-", LastReply) == 4;
  while (more) {
    int32_t next = ReadLine(LastReply);
    KeepReplyLine();
    more = !(next == code && Pos(" ", LastReply) == 4);
  }
  return code;
}

void TkvSMTP::KeepReplyLine() {
  // A reply that never ends would hold the dialogue as long as the server likes.
  if (FReplyLines.size() >= kMaxReplyLines) AbandonDialogue(SReplyTooLong);
  // A server that echoes what AUTH sent must not put a secret into an error text.
  for (const std::string& secret : FSecrets) {
    for (size_t at = LastReply.find(secret); at != std::string::npos;
         at = LastReply.find(secret, at + 3))
      LastReply.replace(at, secret.size(), "***");
  }
  FReplyLines.push_back(LastReply);
}

std::string TkvSMTP::LastReplyText() const {
  std::string text;
  for (const std::string& line : FReplyLines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

void TkvSMTP::Login() {
  FRefusedCommand.clear();
  FRefusedReply.clear();
  Extensions->Clear();
  ImplicitTLS = Security == smImplicitTLS;
  ConnectSocket();
  FLastCommand.clear();  // the greeting answers no command
  ExpectClass(ReadWholeReply(), 2);
  OpenDialogue();
  if (!UserName.empty()) Authenticate();
}

void TkvSMTP::OpenDialogue() {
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
  if (ReplyClass(Exchange("HELO " + LocalHostName)) != 2) ExpectClass(Exchange("HELO"), 2);
}

bool TkvSMTP::SendEhlo() {
  Extensions->Clear();
  int32_t code = Exchange("EHLO " + LocalHostName);
  if (ReplyClass(code) == 5) return false;
  ExpectClass(code, 2);
  // RFC 5321 4.1.1.1: the first line greets, each further line names one extension.
  for (size_t i = 1; i < FReplyLines.size(); ++i) {
    const std::string& line = FReplyLines[i];
    if (GetReplyCode(line) == code && line.size() > 4) Extensions->Add(line.substr(4));
  }
  return true;
}

std::string TkvSMTP::ExtensionParameters(const std::string& Keyword) const {
  for (int i = 0; i < Extensions->Count(); ++i) {
    const std::string line = Extensions->Get(i);
    size_t blank = line.find(' ');
    if (!SameText(line.substr(0, blank), Keyword)) continue;
    return blank == std::string::npos ? std::string() : line.substr(blank + 1);
  }
  return {};
}

bool TkvSMTP::ServerOffers(const std::string& Keyword) const {
  for (int i = 0; i < Extensions->Count(); ++i) {
    const std::string line = Extensions->Get(i);
    if (SameText(line.substr(0, line.find(' ')), Keyword)) return true;
  }
  return false;
}

void TkvSMTP::UpgradeToTls() {
  ExpectClass(Exchange("STARTTLS"), 2);
  StartTLS(GetHostPart());
  // RFC 3207 4.2: what the server said before TLS is forgotten and asked for again. A server
  // that no longer speaks ESMTP over TLS is not trusted with the rest.
  if (!SendEhlo()) RaiseServerError();
}

void TkvSMTP::CheckCredentials() {
  for (const std::string* text : {&UserName, &Password, &OAuth2Token}) {
    if (text->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      RaiseSocketError(SCredentialControlCharacter);
  }
}

void TkvSMTP::Authenticate() {
  // RFC 4954 4 and RFC 3207 6: credentials go out only inside TLS.
  if (!TLSActive()) RaiseSocketError(SLoginNeedsTls);
  TAuthMethod method = ChooseAuthMethod();
  FSecrets.clear();
  for (const std::string* secret : {&Password, &OAuth2Token})
    if (!secret->empty()) FSecrets.push_back(*secret);
  try {
    if (method == amPlain)
      AuthPlain();
    else if (method == amLogin)
      AuthLogin();
    else
      AuthXOAuth2();
  } catch (...) {
    FSecrets.clear();
    throw;
  }
  FSecrets.clear();
}

bool TkvSMTP::ServerOffersAuth(TAuthMethod Method) const {
  std::string offered = std::string(" ").append(ExtensionParameters("AUTH")).append(" ");
  std::string name = std::string(" ").append(kAuthMethodNames[Method]).append(" ");
  return Pos(UpperCase(name), UpperCase(offered)) > 0;
}

TAuthMethod TkvSMTP::ChooseAuthMethod() {
  if (AuthMethod == amAuto) {
    // A token is what was given: only XOAUTH2 can use it. A password: PLAIN carries it in
    // one line (RFC 4616), LOGIN in two.
    std::vector<TAuthMethod> candidates = {amPlain, amLogin};
    if (!OAuth2Token.empty()) candidates = {amXOAuth2};
    for (TAuthMethod method : candidates)
      if (ServerOffersAuth(method)) return method;
    RaiseSocketError(OAuth2Token.empty() ? SNoAuthMethod : SAuthMethodNotOffered);
  } else if (!ServerOffersAuth(AuthMethod)) {
    RaiseSocketError(SAuthMethodNotOffered);
  }
  return AuthMethod;
}

void TkvSMTP::AuthPlain() {
  // RFC 4616 2: authorization identity (empty), NUL, user name, NUL, password; sent as the
  // initial response (RFC 4954 4).
  std::string response = Base64Of(std::string(1, '\0') + UserName + '\0' + Password);
  FSecrets.push_back(response);
  FinishAuth(Exchange("AUTH PLAIN " + response, "AUTH PLAIN"), "*");
}

void TkvSMTP::AuthLogin() {
  std::string user = Base64Of(UserName);
  std::string password = Base64Of(Password);
  FSecrets.push_back(password);
  ExpectChallenge(Exchange("AUTH LOGIN"));
  ExpectChallenge(Exchange(user, "AUTH LOGIN"));
  FinishAuth(Exchange(password, "AUTH LOGIN"), "*");
}

void TkvSMTP::AuthXOAuth2() {
  std::string response =
      Base64Of("user=" + UserName + "\x01" + "auth=Bearer " + OAuth2Token + "\x01\x01");
  FSecrets.push_back(response);
  // A refused token is reported in a challenge that the client answers with an empty line;
  // the final reply then carries the refusal.
  FinishAuth(Exchange("AUTH XOAUTH2 " + response, "AUTH XOAUTH2"), "");
}

void TkvSMTP::ExpectChallenge(int32_t code) {
  if (code != 334) RaiseServerError();
  std::string challenge = LastReply.size() > 4 ? LastReply.substr(4) : std::string();
  std::string decoded;
  try {
    Base64Decode(challenge, decoded, challenge.size());
  } catch (const EMessageParserError&) {
    AbandonDialogue(SAuthChallengeNotBase64);
  }
}

void TkvSMTP::FinishAuth(int32_t code, const std::string& Closing) {
  if (code == 334) {
    ExpectChallenge(code);
    // RFC 4954 4: "*" cancels an exchange the client has nothing more to say in.
    code = Exchange(Closing, FLastCommand);
  }
  ExpectClass(code, 2);
}

void TkvSMTP::Logout() {
  Application->ProcessMessages();
  ExpectClass(Exchange("QUIT"), 2);
}

void TkvSMTP::Send() {
  FRefusedCommand.clear();
  FRefusedReply.clear();
  // An address that could carry a second command is refused before the server is even
  // connected to, as a bad credential is: such a message never costs a connection.
  if (FMailMessage != nullptr) {
    CheckEnvelopeAddress(FMailMessage->Sender()->Address);
    ForEachRecipient([](const std::string& address, bool) { CheckEnvelopeAddress(address); });
  }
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

template <class Visitor>
void TkvSMTP::ForEachRecipient(Visitor Visit) {
  if (EnvelopeRecipients->Count() > 0) {
    for (int i = 0; i < EnvelopeRecipients->Count(); ++i) Visit(EnvelopeRecipients->Get(i), false);
    return;
  }
  for (TkvAddressList* list : {FMailMessage->Recipients(), FMailMessage->CC(), FMailMessage->BCC()})
    for (int i = 0; i < list->Count(); ++i) Visit(std::string(list->Items(i)->Address), true);
}

std::unique_ptr<TStream> TkvSMTP::NewMessageStream() {
  return std::make_unique<TTempFileStream>();
}

void TkvSMTP::WriteMessageText(TStream& Stream) {
  FMailMessage->SaveToStream(Stream);
}

void TkvSMTP::Transfer() {
  if (FMailMessage == nullptr) RaiseSocketError(SMailMessageRequired);
  FMailMessage->Validate();

  const std::unique_ptr<TStream> stream = NewMessageStream();
  // FMessageStream names the stream only while it lives, however the transfer ends.
  struct Unlink {
    TStream*& Stream;
    ~Unlink() { Stream = nullptr; }
  } unlink{FMessageStream};
  FMessageStream = stream.get();
  if (OnPrepare) OnPrepare(this);
  WriteMessageText(*stream);
  if (OnSending) OnSending(this);
  SendEnvelope();
  SendData();
  if (OnMailSent) OnMailSent(this);
}

bool TkvSMTP::EnvelopeHasNonAscii() {
  bool found = HasNonAscii(FMailMessage->Sender()->Address);
  ForEachRecipient(
      [&](const std::string& address, bool) { found = found || HasNonAscii(address); });
  return found;
}

std::string TkvSMTP::MailParameters() {
  std::string parameters;
  if (ServerOffers("SIZE")) {
    uint64_t limit = SizeLimit(ExtensionParameters("SIZE"));
    uint64_t size = static_cast<uint64_t>(FMessageStream->Size());
    // RFC 1870 6.1: a message the server has said it will not take is not offered.
    if (limit > 0 && size > limit) RaiseSocketError(SMessageTooLarge);
    parameters += " SIZE=" + std::to_string(size);
  }
  // RFC 6531 3.4: a non-ASCII address needs the server's SMTPUTF8. The plain HELO
  // conversation (smNone) sends the addresses as they are.
  if (Security != smNone && EnvelopeHasNonAscii()) {
    if (!ServerOffers("SMTPUTF8")) RaiseSocketError(SSmtpUtf8NotOffered);
    parameters += " SMTPUTF8";
  }
  return parameters;
}

void TkvSMTP::SendEnvelope() {
  std::string parameters = MailParameters();
  std::string mail = CommandWithin255("MAIL FROM:<", FMailMessage->Sender()->Address);
  ExpectClass(Exchange(mail + parameters), 2);
  ForEachRecipient(
      [this](const std::string& address, bool cut_to_255) { SendRecipient(address, cut_to_255); });
  ExpectClass(Exchange("DATA"), 3);
}

void TkvSMTP::SendRecipient(const std::string& Address, bool cut_to_255) {
  std::string command =
      cut_to_255 ? CommandWithin255("RCPT TO:<", Address) : "RCPT TO:<" + Address + ">";
  if (ReplyClass(Exchange(command)) == 2) return;
  bool proceed = false;
  if (OnAddressRejected) OnAddressRejected(this, Address, LastReply, proceed);
  if (!proceed) RaiseServerError();
}

void TkvSMTP::SendData() {
  // The stream's text goes out dot-stuffed with CR LF line breaks; progress counts its bytes.
  TSmtpDataStream data(*FMessageStream);
  FLastCommand = "DATA";
  try {
    SendStream(data);
  } catch (...) {
    // A network failure leaves the dialogue to the clean-up as before; a message stream that
    // failed has sent part of the text, and the server must not be given an end to it.
    if (data.SourceFailed()) AbandonData();
    throw;
  }
  // The stream ended before the Size that MAIL FROM announced: what went out is a cut message.
  if (data.Position() < data.Size()) {
    AbandonData();
    throw EReadError("The message stream ended after " + std::to_string(data.Position()) +
                     " of its " + std::to_string(data.Size()) +
                     " bytes; the end of the data was not sent");
  }
  SendLine("");
  // The reply to the end of data answers "." (RFC 5321 4.1.1.4).
  ExpectClass(Exchange("."), 2);
}

void TkvSMTP::AbandonData() {
  // A server drops the transaction of a connection that closes before its end of data.
  Close();
}

namespace {

const TClassInfo& kSMTPClass =
    PublishClass<TkvSMTP, TkvMailBase>("TkvSMTP")
        .Component("MailMessage", &TkvSMTP::MailMessage, &TkvSMTP::SetMailMessage)
        .Integer("DefaultPort", &TkvSMTP::DefaultPort)
        .Enum("Security", &TkvSMTP::Security,
              {"smNone", "smStartTLS", "smStartTLSIfOffered", "smImplicitTLS"})
        .Default(smNone)
        .String("UserName", &TkvSMTP::UserName)
        .Enum("AuthMethod", &TkvSMTP::AuthMethod, {"amAuto", "amPlain", "amLogin", "amXOAuth2"})
        .Default(amAuto)
        .Event("OnProgress", &TkvSMTP::OnProgress)
        .Event("OnPrepare", &TkvSMTP::OnPrepare)
        .Event("OnSending", &TkvSMTP::OnSending)
        .Event("OnMailSent", &TkvSMTP::OnMailSent)
        .Event("OnAddressRejected", &TkvSMTP::OnAddressRejected);

}  // namespace

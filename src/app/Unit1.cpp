// The feedback window: its controls and settings come from Unit1.dfm.
#include "app/Unit1.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "app/logindlg.h"
#include "classlib/application.h"
#include "classlib/shortstring.h"
#include "classlib/sysutils.h"
#include "classlib/typinfo.h"
#include "codecs/charsets.h"
#include "common/exceptions.h"
#include "common/messagetable.h"
#include "net/qnsocket.h"
#include "os/windows.h"

using namespace kvcl;
using namespace kvwin;

TForm1* Form1 = nullptr;

namespace {
const TClassInfo& kForm1Class = PublishClass<TForm1, TForm>("TForm1")
                                    .String("FeedbackAddress", &TForm1::FeedbackAddress)
                                    .Field("Label5", &TForm1::Label5)
                                    .Field("Label4", &TForm1::Label4)
                                    .Field("Label1", &TForm1::Label1)
                                    .Field("Label2", &TForm1::Label2)
                                    .Field("Label3", &TForm1::Label3)
                                    .Field("ProductComboBox", &TForm1::ProductComboBox)
                                    .Field("ServerEdit", &TForm1::ServerEdit)
                                    .Field("UserAddressEdit", &TForm1::UserAddressEdit)
                                    .Field("UserNameEdit", &TForm1::UserNameEdit)
                                    .Field("BodyMemo", &TForm1::BodyMemo)
                                    .Field("SendBitBtn", &TForm1::SendBitBtn)
                                    .Field("CancelbitBtn", &TForm1::CancelbitBtn)
                                    .Field("kvMessage1", &TForm1::kvMessage1)
                                    .Field("kvSMTP1", &TForm1::kvSMTP1)
                                    .Method("FormCreate", &TForm1::FormCreate)
                                    .Method("SendBitBtnClick", &TForm1::SendBitBtnClick)
                                    .Method("CancelbitBtnClick", &TForm1::CancelbitBtnClick)
                                    .Method("kvSMTP1MailSent", &TForm1::kvSMTP1MailSent);

// A box for a missing input: caption "You have missed.....", OK, exclamation icon, no owner.
void ShowMissing(const char* text) {
  MessageBoxA(0, text, "You have missed.....", MB_OK | MB_ICONEXCLAMATION);
}

// The first 255 bytes of a typed text that hold whole characters: a message's names,
// addresses and subject keep at most 255 bytes, and a cut inside a UTF-8 sequence would leave
// a broken character that no reader could show.
std::string ShortTextOf(std::string_view typed) {
  return std::string(typed.substr(0, Utf8PrefixLength(typed, ShortString::kMaxLength)));
}

bool LinesAreAscii(const TStrings& lines) {
  for (int i = 0; i < lines.Count(); ++i)
    if (!IsAsciiText(lines.Get(i))) return false;
  return true;
}

// Every text of the report that goes into the message: sender, recipients, subject, body.
bool ReportIsAscii(const TkvMessage& report) {
  if (!IsAsciiText(report.Sender()->Name.str()) || !IsAsciiText(report.Sender()->Address.str()) ||
      !IsAsciiText(report.Subject.str()))
    return false;
  TkvAddressList* recipients = report.Recipients();
  for (int i = 0; i < recipients->Count(); ++i)
    if (!IsAsciiText(recipients->Items(i)->Address.str())) return false;
  return LinesAreAscii(*report.Body());
}

// The port the server field names, as the socket component reads it; 0 when it names none.
uint16_t NamedPort(const std::string& server) {
  return PortNumberOf(SplitServer(server));
}

// RFC 6409 3.1: submission with a login listens on 587.
constexpr uint16_t kSubmissionPort = 587;
// RFC 4954 6: "530 5.7.0 Authentication required".
constexpr int32_t kLoginRequired = 530;

// True when Text is one of the socket errors of a certificate that failed verification for
// Host: not trusted, made out for another name, or expired. Any other TLS failure (a broken
// handshake, an unreadable CA file) is not the certificate's.
bool IsCertificateFailure(const std::string& text, const std::string& host) {
  const std::string failures[] = {
      MessageTextOrEmpty(SCertificateNotTrusted),
      FillPlaceholder(MessageTextOrEmpty(SCertificateNameMismatch), host),
      MessageTextOrEmpty(SCertificateExpired),
  };
  return std::find(std::begin(failures), std::end(failures), text) != std::end(failures);
}

// The login of one send: the client holds it only while that send runs, so the password
// lives in memory no longer than it is needed and the next send starts without one.
class TLoginForOneSend {
 public:
  explicit TLoginForOneSend(TkvSMTP& client) : client_(client) {}
  ~TLoginForOneSend() {
    client_.UserName.clear();
    client_.Password.clear();
  }
  TLoginForOneSend(const TLoginForOneSend&) = delete;
  TLoginForOneSend& operator=(const TLoginForOneSend&) = delete;

 private:
  TkvSMTP& client_;
};
}  // namespace

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
  InitInheritedComponent("TForm1");
}

TForm1::~TForm1() {
  DoDestroy();
}

void TForm1::FormCreate(TObject* Sender) {
  // The form description holds the controls' own names as placeholder texts.
  ProductComboBox->SetText("");
  BodyMemo->Lines()->Clear();
  ServerEdit->SetText("");
  UserAddressEdit->SetText("");
  UserNameEdit->SetText("");
}

bool TForm1::InputsComplete() {
  // Each text is compared with the empty string as it stands: blanks count as input.
  const std::pair<std::string, const char*> inputs[] = {
      {ProductComboBox->Text(), "Please select a product...."},
      {ServerEdit->Text(), "Oh! What's your SMTP Server Name?"},
      {UserAddressEdit->Text(), "Can you tell me what's your email address?"},
      {UserNameEdit->Text(), "Can you tell me what' s your name?"},
  };
  for (const auto& [text, complaint] : inputs) {
    if (text.empty()) {
      ShowMissing(complaint);
      return false;
    }
  }
  return true;
}

void TForm1::ChooseServer() {
  // As typed: "host", "host:port" or "[v6]:port"; the socket component splits it.
  kvSMTP1->Server = ServerEdit->Text();
  // Port 465 speaks TLS from the first byte. Any other port upgrades to TLS when the server
  // offers STARTTLS; a server that does not still gets the report in the clear, as such
  // servers always have.
  kvSMTP1->Security =
      NamedPort(kvSMTP1->Server) == TkvSMTP::kImplicitTlsPort ? smImplicitTLS : smStartTLSIfOffered;
}

void TForm1::ComposeReport() {
  ChooseServer();
  const std::string address = ShortTextOf(UserAddressEdit->Text());
  kvMessage1->Sender()->Address = address;
  kvMessage1->Sender()->Name = ShortTextOf(UserNameEdit->Text());
  TkvAddressList* recipients = kvMessage1->Recipients();
  recipients->Clear();
  recipients->Add(FeedbackAddress, "");
  recipients->Add(address, "");  // the customer's copy
  kvMessage1->Subject = ShortTextOf(ProductComboBox->Text() + " Feedback Report");
  // A copy: what the user types while the report is on its way does not change it.
  kvMessage1->SetBody(BodyMemo->Lines());
  kvMessage1->Attachments()->Clear();
  // Qt hands over every text as UTF-8. A report in plain ASCII goes out in US-ASCII as it
  // always has; anything else is labelled UTF-8.
  kvMessage1->CharSet = ReportIsAscii(*kvMessage1) ? csUSASCII : csUTF8;
}

void TForm1::SendBitBtnClick(TObject* Sender) {
  if (!InputsComplete()) return;
  ComposeReport();
  // Send lets the window's messages run while it waits for the server, so the buttons keep
  // the user from starting a second send meanwhile.
  SendBitBtn->SetEnabled(false);
  CancelbitBtn->SetEnabled(false);
  SendReport();
  SendBitBtn->SetEnabled(true);
  CancelbitBtn->SetEnabled(true);
}

void TForm1::SendReport() {
  std::string failure;
  TSendResult result = TrySend(failure);
  // One login, one more try: a server that still refuses ends the send as any failure does.
  if (result == TSendResult::LoginWanted) result = SendWithLogin(failure);
  // The user can act on a certificate that could not be verified (name the server as its
  // certificate does, or ask the provider), and the report must not go out unprotected
  // instead, so this one failure is told.
  if (result == TSendResult::CertificateRefused) {
    const std::string text = "The server's certificate could not be verified: " + failure;
    MessageBoxA(0, text.c_str(), "Error", MB_OK | MB_ICONERROR);
  }
}

TForm1::TSendResult TForm1::TrySend(std::string& Failure) {
  try {
    kvSMTP1->Send();
    return TSendResult::Sent;
  } catch (const ESocketError& error) {
    if (IsCertificateFailure(error.Message, SplitServer(kvSMTP1->Server).Host)) {
      Failure = error.Message;
      return TSendResult::CertificateRefused;
    }
  } catch (const EServerError&) {
    if (ServerWantsLogin()) return TSendResult::LoginWanted;
  } catch (...) {
  }
  // Any other failed send shows nothing: the window simply becomes usable again.
  return TSendResult::Failed;
}

bool TForm1::ServerWantsLogin() {
  // The reply code is the first three characters of the refusal's first line.
  if (kvSMTP1->GetReplyCode(kvSMTP1->RefusedReply()) == kLoginRequired) return true;
  // A submission server that offers AUTH and refuses the sender wants the login, whatever
  // code it refuses with.
  return NamedPort(kvSMTP1->Server) == kSubmissionPort && kvSMTP1->ServerOffers("AUTH") &&
         kvSMTP1->RefusedCommand().starts_with("MAIL FROM:");
}

TForm1::TSendResult TForm1::SendWithLogin(std::string& Failure) {
  TLoginForOneSend login(*kvSMTP1);
  kvSMTP1->UserName = kvMessage1->Sender()->Address.str();
  // Cancel ends the send as a failed send ends.
  if (!AskForLogin(kvSMTP1->UserName, kvSMTP1->Password)) return TSendResult::Failed;
  return TrySend(Failure);
}

void TForm1::kvSMTP1MailSent(TObject* Sender) {
  MessageBoxA(0, "Your feedback report is sent.", "Finish", MB_OK | MB_ICONEXCLAMATION);
}

void TForm1::CancelbitBtnClick(TObject* Sender) {
  ApplicationInstance()->Terminate();
}

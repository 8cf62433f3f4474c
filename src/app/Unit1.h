// The feedback window: the customer picks a product, names an SMTP server, gives his address
// and name, writes the report and presses "Send", which mails the report to the maker with a
// copy to the customer; "Cancel and Exit" ends the program. The report goes over TLS whenever
// the server offers it; a server that wants a login gets one through the "Log in" dialog.
#pragma once

#include <string>

#include "classlib/forms.h"
#include "classlib/stdctrls.h"
#include "mail/client/kvsmtp.h"
#include "mail/model/kvmsg.h"

class TForm1 : public TForm {
 public:
  explicit TForm1(TComponent* AOwner);
  ~TForm1() override;

  void FormCreate(TObject* Sender);
  void SendBitBtnClick(TObject* Sender);
  void CancelbitBtnClick(TObject* Sender);
  // Tells the user that the server has accepted the report.
  void kvSMTP1MailSent(TObject* Sender);

  TLabel* Label5 = nullptr;
  TLabel* Label4 = nullptr;
  TLabel* Label1 = nullptr;
  TLabel* Label2 = nullptr;
  TLabel* Label3 = nullptr;
  TComboBox* ProductComboBox = nullptr;
  TEdit* ServerEdit = nullptr;
  TEdit* UserAddressEdit = nullptr;
  TEdit* UserNameEdit = nullptr;
  TMemo* BodyMemo = nullptr;
  TBitBtn* SendBitBtn = nullptr;
  TBitBtn* CancelbitBtn = nullptr;
  // The report, and the SMTP client that delivers it (its MailMessage is kvMessage1).
  TkvMessage* kvMessage1 = nullptr;
  TkvSMTP* kvSMTP1 = nullptr;

  // The maker's mailbox that receives every report; a published property set in Unit1.dfm.
  std::string FeedbackAddress;

 private:
  // The four checks in order; shows the box for the first missing input. True when all four
  // are present.
  bool InputsComplete();
  // Fills kvMessage1 with the report: sender, the two recipients, subject, body, no
  // attachments, and the character set its texts need.
  void ComposeReport();
  // Names the server to the client as typed, and chooses how the conversation is protected
  // from the port it names.
  void ChooseServer();

  // How one attempt to deliver the report ended.
  enum class TSendResult { Sent, LoginWanted, CertificateRefused, Failed };
  // Delivers the report, asking for a login once when the server wants one; a certificate
  // that could not be verified is the one failure that shows a box.
  void SendReport();
  // One Send. For a certificate failure, Failure gets the socket error's text.
  TSendResult TrySend(std::string& Failure);
  // Asks for a user name and a password, then sends once more with them; the client forgets
  // both when that send is over.
  TSendResult SendWithLogin(std::string& Failure);
  // True when the send that just failed was refused for want of a login.
  bool ServerWantsLogin();
};

// The program's one window, created by the entry point.
extern TForm1* Form1;

// The "Log in" dialog and AskForLogin.
#include "app/logindlg.h"

#include <memory>

#include "classlib/typinfo.h"

using namespace kvcl;

namespace {
const TClassInfo& kLoginDlgClass = PublishClass<TLoginDlg, TForm>("TLoginDlg")
                                       .Field("Bevel1", &TLoginDlg::Bevel1)
                                       .Field("Label1", &TLoginDlg::Label1)
                                       .Field("Label2", &TLoginDlg::Label2)
                                       .Field("UserNameEdit", &TLoginDlg::UserNameEdit)
                                       .Field("PasswordEdit", &TLoginDlg::PasswordEdit)
                                       .Field("OKButton", &TLoginDlg::OKButton)
                                       .Field("CancelButton", &TLoginDlg::CancelButton);
}  // namespace

TLoginDlg::TLoginDlg(TComponent* AOwner) : TForm(AOwner) {
  InitInheritedComponent("TLoginDlg");
}

TLoginDlg::~TLoginDlg() {
  DoDestroy();
}

bool AskForLogin(std::string& UserName, std::string& Password) {
  // The dialog, and the password its box held, go in every case, also when an exception
  // passes.
  auto dialog = std::make_unique<TLoginDlg>(nullptr);
  dialog->UserNameEdit->SetText(UserName);
  dialog->PasswordEdit->SetText("");
  // The user name comes filled in, so typing starts in the password box.
  dialog->SetActiveControl(dialog->PasswordEdit);
  if (dialog->ShowModal() != mrOk) return false;
  UserName = dialog->UserNameEdit->Text();
  Password = dialog->PasswordEdit->Text();
  return true;
}

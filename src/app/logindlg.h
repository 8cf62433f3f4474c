// The "Log in" dialog: a small modal form that asks for the user name and the password a
// server wants before it takes the report. AskForLogin opens it. It is a form of the class
// library, so it shows on whichever forms backend the program installed.
#pragma once

#include <string>

#include "classlib/forms.h"
#include "classlib/stdctrls.h"

class TLoginDlg : public TForm {
 public:
  explicit TLoginDlg(TComponent* AOwner);
  ~TLoginDlg() override;

  TBevel* Bevel1 = nullptr;
  TLabel* Label1 = nullptr;
  TLabel* Label2 = nullptr;
  TEdit* UserNameEdit = nullptr;
  // Masked; its form description holds no text, so no password is ever stored in one.
  TEdit* PasswordEdit = nullptr;
  TButton* OKButton = nullptr;
  TButton* CancelButton = nullptr;
};

// Shows the dialog modally with UserName in its first box and an empty password. Closed with
// OK, it sets UserName and Password to what the boxes hold and returns true; Cancel, Escape
// or the close box leave both as they were and return false.
bool AskForLogin(std::string& UserName, std::string& Password);

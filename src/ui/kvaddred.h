// The address editor dialog: a small modal form that edits one mail address (a display name
// and an address) on a private copy, which the caller takes back when the dialog closes with
// OK. TkvMailAddress::Edit opens it. It is a form of the class library, so it shows on
// whichever forms backend the program installed.
#pragma once

#include "classlib/forms.h"
#include "classlib/stdctrls.h"
#include "classlib/visibility.h"
#include "mail/model/kvmsgcls.h"

KV_PUBLIC_BEGIN

class TMailAddressDlg : public TForm {
 public:
  explicit TMailAddressDlg(TComponent* AOwner);
  ~TMailAddressDlg() override;

  // Copies Source into EditedAddress and shows its name and address in the edit boxes.
  void LoadAddress(const TkvMailAddress* Source);

  void OKButtonClick(TObject* Sender);
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);

  TBevel* Bevel1 = nullptr;
  TLabel* Label2 = nullptr;
  TLabel* Label1 = nullptr;
  TEdit* NameEdit = nullptr;
  TEdit* AddressEdit = nullptr;
  TButton* OKButton = nullptr;
  TButton* CancelButton = nullptr;

  // The copy being edited; owned, made in FormCreate, freed in FormDestroy. The caller reads
  // it after the dialog closed with OK.
  TkvMailAddress* EditedAddress = nullptr;
};

KV_PUBLIC_END

// The address editor dialog, which TkvMailAddress::Edit opens.
#include "ui/kvaddred.h"

#include <memory>

#include "classlib/typinfo.h"

using namespace kvcl;

namespace {
const TClassInfo& kMailAddressDlgClass =
    PublishClass<TMailAddressDlg, TForm>("TMailAddressDlg")
        .Field("Bevel1", &TMailAddressDlg::Bevel1)
        .Field("Label2", &TMailAddressDlg::Label2)
        .Field("Label1", &TMailAddressDlg::Label1)
        .Field("NameEdit", &TMailAddressDlg::NameEdit)
        .Field("AddressEdit", &TMailAddressDlg::AddressEdit)
        .Field("OKButton", &TMailAddressDlg::OKButton)
        .Field("CancelButton", &TMailAddressDlg::CancelButton)
        .Method("OKButtonClick", &TMailAddressDlg::OKButtonClick)
        .Method("FormCreate", &TMailAddressDlg::FormCreate)
        .Method("FormDestroy", &TMailAddressDlg::FormDestroy);
}  // namespace

TMailAddressDlg::TMailAddressDlg(TComponent* AOwner) : TForm(AOwner) {
  InitInheritedComponent("TMailAddressDlg");
}

TMailAddressDlg::~TMailAddressDlg() {
  DoDestroy();
  // The copy goes also when the description binds no OnDestroy.
  delete EditedAddress;
  EditedAddress = nullptr;
}

void TMailAddressDlg::LoadAddress(const TkvMailAddress* Source) {
  EditedAddress->Assign(Source);
  NameEdit->SetText(EditedAddress->Name);
  AddressEdit->SetText(EditedAddress->Address);
}

void TMailAddressDlg::OKButtonClick(TObject* Sender) {
  // ShortString keeps the first 255 characters of each.
  EditedAddress->Name = NameEdit->Text();
  EditedAddress->Address = AddressEdit->Text();
}

void TMailAddressDlg::FormCreate(TObject* Sender) {
  EditedAddress = new TkvMailAddress();
}

void TMailAddressDlg::FormDestroy(TObject* Sender) {
  delete EditedAddress;
  EditedAddress = nullptr;
}

namespace {

void EditInDialog(TkvMailAddress& Address) {
  // The dialog goes in every case, also when an exception passes.
  auto dialog = std::make_unique<TMailAddressDlg>(nullptr);
  dialog->LoadAddress(&Address);
  if (dialog->ShowModal() == mrOk) Address.Assign(dialog->EditedAddress);
}

// The model owns TkvMailAddress::Edit but sits below this area: the dialog is registered with
// it while the program starts, as mime/messagestreaming.cpp registers the coders.
struct EditorRegistrar {
  EditorRegistrar() { RegisterAddressEditor(EditInDialog); }
} editor_registrar;

}  // namespace

// The headless forms backend.
#include "classlib/headless.h"

#include <cstdio>

#include "classlib/forms.h"

using namespace kvcl;

// Answers modal forms and message dialogs where no user exists: an installed responder goes first,
// and a form left at mrNone is cancelled.
void THeadlessBackend::ModalStarted(TForm& form) {
  if (OnShowModal) OnShowModal(form);
  if (form.ModalResult() == mrNone) form.SetModalResult(mrCancel);
}

int THeadlessBackend::MessageDialog(const TMessageDialogRequest& request) {
  Dialogs.push_back(request);
  if (OnMessageDialog) return OnMessageDialog(request);
  std::fprintf(stderr, "%s: %s\n", request.Caption.c_str(), request.Text.c_str());
  return MsgDlgButtonResult(request.DefaultButton);
}

THeadlessBackend& kvcl::InstallHeadlessBackend() {
  auto backend = std::make_unique<THeadlessBackend>();
  // Taken before the move empties backend; the object keeps its address under its new owner.
  THeadlessBackend& installed = *backend;
  SetFormsBackend(std::move(backend));
  return installed;
}

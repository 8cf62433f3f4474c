// The forms backend without a window system (tests, kvmail): controls have no peers, the model
// is all there is. A modal form or a message dialog is answered by a responder the test
// installs; without one nobody could answer, so a modal form closes with Cancel and a dialog
// is written to standard error and answered with its default button.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "classlib/formsbackend.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

class THeadlessBackend : public TFormsBackend {
 public:
  std::unique_ptr<TControlPeer> CreatePeer(TControl& control) override { return nullptr; }
  void ModalStarted(TForm& form) override;
  int MessageDialog(const TMessageDialogRequest& request) override;

  // Plays the user of a modal form: sets texts, clicks buttons, presses keys.
  std::function<void(TForm& form)> OnShowModal;
  // Answers a message dialog with a modal result.
  std::function<int(const TMessageDialogRequest& request)> OnMessageDialog;
  // Every message dialog shown, in order.
  std::vector<TMessageDialogRequest> Dialogs;
};

namespace kvcl {

// Installs a new headless backend and returns it (owned by the forms layer until replaced).
THeadlessBackend& InstallHeadlessBackend();

}  // namespace kvcl

KV_PUBLIC_END

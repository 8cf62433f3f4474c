// What shows the forms: a backend makes a peer for each control, hears when a form starts a
// modal run, and shows message dialogs. The headless backend (classlib/headless.h) is in use
// until a program installs another (the Qt backend, gui/qt).
#pragma once

#include <memory>

#include "classlib/controls.h"
#include "classlib/dialogs.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

class TForm;

class TFormsBackend {
 public:
  virtual ~TFormsBackend() = default;
  // A peer mirroring control, or nullptr when the backend shows nothing. The control's parent
  // already has its peer when this is called.
  virtual std::unique_ptr<TControlPeer> CreatePeer(TControl& control) = 0;
  // The form has been shown modally and its loop is about to wait for a modal result.
  virtual void ModalStarted(TForm& form) {}
  // Shows a message dialog and returns the modal result of the button pressed.
  virtual int MessageDialog(const TMessageDialogRequest& request) = 0;
};

namespace kvcl {

// The backend in use (the headless one unless another was installed).
TFormsBackend& FormsBackend();
// Installs backend; returns the one it replaces. Install before the first form is shown.
std::unique_ptr<TFormsBackend> SetFormsBackend(std::unique_ptr<TFormsBackend> backend);

}  // namespace kvcl

KV_PUBLIC_END

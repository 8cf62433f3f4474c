// The class library's message dialog: a modal box with a caption chosen by its type, an icon,
// a text and a set of buttons; it answers with the modal result of the button pressed. The
// installed forms backend shows it (a Qt box in the program, a responder in headless tests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classlib/controls.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : uint8_t {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
};
// A set of TMsgDlgBtn: bit (1 << button).
using TMsgDlgButtons = uint32_t;

namespace kvcl {

inline constexpr TMsgDlgButtons MsgDlgButton(TMsgDlgBtn button) {
  return 1u << button;
}

}  // namespace kvcl

inline constexpr TMsgDlgButtons mbOKCancel = (1u << mbOK) | (1u << mbCancel);
inline constexpr TMsgDlgButtons mbYesNoCancel = (1u << mbYes) | (1u << mbNo) | (1u << mbCancel);
inline constexpr TMsgDlgButtons mbAbortRetryIgnore =
    (1u << mbAbort) | (1u << mbRetry) | (1u << mbIgnore);

// One message dialog as the backend is asked to show it.
struct TMessageDialogRequest {
  std::string Text;
  std::string Caption;
  TMsgDlgType Type = mtInformation;
  std::vector<TMsgDlgBtn> Buttons;  // in the order they are shown, never empty
  TMsgDlgBtn DefaultButton = mbOK;  // Enter
  TMsgDlgBtn CancelButton = mbOK;   // Escape and the close box
};

namespace kvcl {

// The dialog's caption for a type: "Warning", "Error", "Information", "Confirm", or the
// application's title for mtCustom.
std::string MsgDlgCaption(TMsgDlgType type);
// The button's caption ("OK", "Cancel", "&Yes", ...) and modal result (mrNone for mbHelp).
std::string MsgDlgButtonCaption(TMsgDlgBtn button);
TModalResult MsgDlgButtonResult(TMsgDlgBtn button);
// The request MessageDlg hands to the backend.
TMessageDialogRequest MakeMessageDialog(const std::string& text, TMsgDlgType type,
                                        TMsgDlgButtons buttons);

// Shows the dialog and returns the modal result of the button pressed. No buttons means OK.
int MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);

}  // namespace kvcl

KV_PUBLIC_END

// The message dialog of the class library stand-in.
#include "classlib/dialogs.h"

#include "classlib/application.h"
#include "classlib/formsbackend.h"

using namespace kvcl;

// Turns a message text, a dialog type and a bit set of buttons into a request, hands it to the
// installed forms backend and returns the backend's answer. The type picks the caption, and the
// set is expanded into an ordered list from which the Enter and Escape buttons are chosen. The
// lookups for a single button index their tables by enum value.
std::string kvcl::MsgDlgCaption(TMsgDlgType type) {
  switch (type) {
    case mtWarning:
      return "Warning";
    case mtError:
      return "Error";
    case mtInformation:
      return "Information";
    case mtConfirmation:
      return "Confirm";
    case mtCustom:
      break;
  }
  return ApplicationInstance()->Title;
}

std::string kvcl::MsgDlgButtonCaption(TMsgDlgBtn button) {
  // The entries follow the order of TMsgDlgBtn, so a button added to the enum needs its entry at
  // the same position here and in MsgDlgButtonResult.
  static const char* const captions[] = {"&Yes",       "&No",         "OK",      "Cancel",
                                         "&Abort",     "&Retry",      "&Ignore", "&All",
                                         "N&o to All", "Yes to &All", "&Help"};
  return captions[button];
}

TModalResult kvcl::MsgDlgButtonResult(TMsgDlgBtn button) {
  static const TModalResult results[] = {mrYes,    mrNo,  mrOk,      mrCancel,   mrAbort, mrRetry,
                                         mrIgnore, mrAll, mrNoToAll, mrYesToAll, mrNone};
  return results[button];
}

TMessageDialogRequest kvcl::MakeMessageDialog(const std::string& text, TMsgDlgType type,
                                              TMsgDlgButtons buttons) {
  TMessageDialogRequest request;
  request.Text = text;
  request.Caption = MsgDlgCaption(type);
  request.Type = type;
  // Walking the enum puts the buttons in its order however the set was combined: mbYesNoCancel
  // gives Yes, No, Cancel, with Yes as default and Cancel for Escape.
  for (int b = mbYes; b <= mbHelp; ++b)
    if ((buttons & MsgDlgButton(static_cast<TMsgDlgBtn>(b))) != 0)
      request.Buttons.push_back(static_cast<TMsgDlgBtn>(b));
  if (request.Buttons.empty()) request.Buttons.push_back(mbOK);
  auto has = [&](TMsgDlgBtn b) { return (buttons & MsgDlgButton(b)) != 0; };
  // Enter answers OK or Yes when offered, else the first button; Escape answers Cancel, else
  // No, else OK, else the last button.
  request.DefaultButton = has(mbOK) ? mbOK : has(mbYes) ? mbYes : request.Buttons.front();
  request.CancelButton = has(mbCancel) ? mbCancel
                         : has(mbNo)   ? mbNo
                         : has(mbOK)   ? mbOK
                                       : request.Buttons.back();
  return request;
}

int kvcl::MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                     int HelpCtx) {
  return FormsBackend().MessageDialog(MakeMessageDialog(Msg, DlgType, Buttons));
}

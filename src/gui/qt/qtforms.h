// The pieces of the Qt backend that its parts share: the forms backend on widgets, the
// message boxes, and the focus tracking.
#pragma once

#include <memory>
#include <string>

#include "classlib/dialogs.h"
#include "classlib/formsbackend.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

class QWidget;
class TControl;

std::unique_ptr<TFormsBackend> NewQtFormsBackend();
// The control a widget (or the nearest of its parents) shows, or nullptr.
TControl* QtControlOf(QWidget* widget);
// Makes the form's ActiveControl follow the widget that got the focus.
void TrackQtFocus(QWidget* now);

// A QMessageBox for MessageBoxA: text, caption, buttons and icon from the MB_ flags; returns
// the IDOK, IDCANCEL, ... of the button pressed.
int ShowQtMessageBox(const std::string& text, const std::string& caption, unsigned type);
// A QMessageBox for the message dialog; returns the modal result of the button pressed.
int ShowQtMessageDialog(const TMessageDialogRequest& request);

KV_PUBLIC_END

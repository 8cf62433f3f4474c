// Message boxes on Qt: MessageBoxA's boxes and the class library's message dialog, with their
// caption, plain text, buttons and icon, owned by no window.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <map>

#include "gui/qt/qtforms.h"
#include "os/windows.h"

using namespace kvcl;
using namespace kvwin;

namespace {

// The bytes are read as UTF-8, and the length is passed explicitly, so a NUL inside the text
// doesn't cut it short.
QString ToQt(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Bits 4 to 7 of type select the icon, whatever the button and default bits say: 0x24 (question,
// Yes/No) masks to 0x20 and gives Question.
QMessageBox::Icon IconOfType(unsigned type) {
  switch (type & 0xF0) {
    case MB_ICONSTOP:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
      return QMessageBox::Warning;
    case MB_ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

struct BoxButton {
  QMessageBox::StandardButton button;
  int id;
};

// The buttons of each MB_ button set, in the order Windows shows them, and the one Escape
// and the close box answer with (none for Yes/No and Abort/Retry/Ignore).
struct ButtonSet {
  std::vector<BoxButton> buttons;
  // An index into buttons, not a Windows id.
  int escape_index;  // -1: none
};

// The low four bits select the set. An unknown value gets the lone OK button, so buttons is never
// empty and ShowQtMessageBox can fall back to index 0.
ButtonSet ButtonsOfType(unsigned type) {
  constexpr int kAbort = 3, kRetry = 4, kIgnore = 5;
  switch (type & 0xF) {
    case MB_OKCANCEL:
      return {{{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}, 1};
    case 2:  // MB_ABORTRETRYIGNORE
      return {{{QMessageBox::Abort, kAbort},
               {QMessageBox::Retry, kRetry},
               {QMessageBox::Ignore, kIgnore}},
              -1};
    case 3:  // MB_YESNOCANCEL
      return {{{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}},
              2};
    case MB_YESNO:
      return {{{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}, -1};
    case 5:  // MB_RETRYCANCEL
      return {{{QMessageBox::Retry, kRetry}, {QMessageBox::Cancel, IDCANCEL}}, 1};
    default:
      return {{{QMessageBox::Ok, IDOK}}, 0};
  }
}

QMessageBox::Icon IconOfDialog(TMsgDlgType type) {
  switch (type) {
    case mtWarning:
      return QMessageBox::Warning;
    case mtError:
      return QMessageBox::Critical;
    case mtInformation:
      return QMessageBox::Information;
    case mtConfirmation:
      return QMessageBox::Question;
    case mtCustom:
      break;
  }
  return QMessageBox::NoIcon;
}

// The role guides where Qt places the button; the dialog's answer comes from the TMsgDlgBtn
// itself.
QMessageBox::ButtonRole RoleOf(TMsgDlgBtn button) {
  switch (button) {
    case mbYes:
    case mbYesToAll:
      return QMessageBox::YesRole;
    case mbNo:
    case mbNoToAll:
      return QMessageBox::NoRole;
    case mbCancel:
    case mbAbort:
      return QMessageBox::RejectRole;
    case mbHelp:
      return QMessageBox::HelpRole;
    default:
      return QMessageBox::AcceptRole;
  }
}

}  // namespace

// Blocks in exec() until the box is closed. With type 0x124 the box shows Yes and No with the
// question icon, and No (index 1) is the default.
int ShowQtMessageBox(const std::string& text, const std::string& caption, unsigned type) {
  QMessageBox box(IconOfType(type), ToQt(caption), ToQt(text), QMessageBox::NoButton, nullptr);
  // Without this Qt guesses the format, and text that looks like HTML would be rendered as markup.
  box.setTextFormat(Qt::PlainText);
  ButtonSet set = ButtonsOfType(type);
  // Kept parallel to set.buttons, so one index gives both the widget and its id. The box owns the
  // widgets.
  std::vector<QAbstractButton*> buttons;
  for (const BoxButton& b : set.buttons) buttons.push_back(box.addButton(b.button));
  // MB_DEFBUTTON2 (0x100) and MB_DEFBUTTON3 (0x200) pick the default; else the first.
  size_t default_index = (type >> 8) & 0xF;
  // The default bits can exceed the set: 0x200 asks for index 2, which OK/Cancel lacks, so OK
  // becomes the default.
  if (default_index >= buttons.size()) default_index = 0;
  box.setDefaultButton(static_cast<QPushButton*>(buttons[default_index]));
  if (set.escape_index >= 0) box.setEscapeButton(buttons[set.escape_index]);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i] == clicked) return set.buttons[i].id;
  return set.escape_index >= 0 ? set.buttons[set.escape_index].id : IDCANCEL;
}

// Unlike ShowQtMessageBox, this makes buttons with the class library's own captions, so a map from
// widget to TMsgDlgBtn identifies the answer.
int ShowQtMessageDialog(const TMessageDialogRequest& request) {
  QMessageBox box(IconOfDialog(request.Type), ToQt(request.Caption), ToQt(request.Text),
                  QMessageBox::NoButton, nullptr);
  box.setTextFormat(Qt::PlainText);
  std::map<QAbstractButton*, TMsgDlgBtn> buttons;
  for (TMsgDlgBtn b : request.Buttons) {
    QPushButton* button = box.addButton(ToQt(MsgDlgButtonCaption(b)), RoleOf(b));
    buttons[button] = b;
    // The default and cancel choices take effect only if request.Buttons contains them.
    if (b == request.DefaultButton) box.setDefaultButton(button);
    if (b == request.CancelButton) box.setEscapeButton(button);
  }
  box.exec();
  auto it = buttons.find(box.clickedButton());
  // If the clicked button isn't in the map, the dialog answers as CancelButton.
  return MsgDlgButtonResult(it != buttons.end() ? it->second : request.CancelButton);
}

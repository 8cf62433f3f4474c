// Helpers for the tests that drive real Qt widgets (offscreen): starting the Qt backend,
// finding a form's widgets, answering modal boxes as a user would, and saving screenshots.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class TControl;

namespace kvtest {

// Starts Qt on the offscreen platform (unless QT_QPA_PLATFORM names another) and installs the
// Qt backend (forms, event loop, message boxes) once per process;
// later calls install the Qt forms backend and message boxes again (a test may have put the
// headless ones in).
void StartQt();

// The widget of a control; fails the test when the control has none.
QWidget* WidgetOf(const TControl* control);
template <class W>
W* WidgetAs(const TControl* control) {
  return qobject_cast<W*>(WidgetOf(control));
}

// What a modal box looked like when it was answered.
struct SeenBox {
  QString Title;
  QString Text;
  int Icon = 0;     // QMessageBox::Icon
  int Buttons = 0;  // QMessageBox::StandardButtons
  bool HasParent = false;
};

// Plays the user of the modal windows that open while `body` runs: each time a new modal
// window appears, the next action of `actions` gets it. A window nobody expected, or one that
// stays open after its action, is closed and fails the test, so a test never hangs.
class ModalUser {
 public:
  using Action = std::function<void(QWidget* modal)>;
  explicit ModalUser(std::vector<Action> actions);
  ~ModalUser();
  ModalUser(const ModalUser&) = delete;
  ModalUser& operator=(const ModalUser&) = delete;

  int Answered() const { return answered_; }

 private:
  void Poll();
  std::vector<Action> actions_;
  int answered_ = 0;
  QPointer<QWidget> last_;  // the window answered last, while it exists
  int stuck_polls_ = 0;
  class QTimer* timer_ = nullptr;
};

// An action for a QMessageBox: records what it showed into seen, then presses Enter.
ModalUser::Action RecordBoxAndPressEnter(std::vector<SeenBox>& seen);

// Saves a PNG of the widget under build/artifacts/; returns the path.
std::string SaveScreenshot(QWidget* widget, const std::string& name);

// Types text into the widget with one key event per character, as the keyboard would.
void TypeText(QWidget* widget, const QString& text);

}  // namespace kvtest

// Helpers for driving real Qt widgets in tests.
#include "qtdriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include <cstdlib>

#include "classlib/controls.h"
#include "gui/qt/qtbackend.h"
#include "support/testsupport.h"

// Memory fontconfig keeps for the life of the process once Qt asked it for fonts: not ours,
// and never freed by the library itself.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this hook up by name and drops leaks whose call stack passes through the
  // named library; others are still reported.
  return "leak:libfontconfig.so\n";
}
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}

namespace kvtest {

void StartQt() {
  // Real widgets, drawn offscreen: no display needed, and the same pixels everywhere.
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  // Static because Qt keeps using argc and argv for as long as its application object lives.
  static int argc = 1;
  static char name[] = "kvtest";
  static char* argv[] = {name, nullptr};
  std::string error;
  static bool started = false;
  if (!started) {
    // A failed assertion returns from here with started still false, so the next call tries again.
    ASSERT_TRUE(StartQtBackend(argc, argv, error)) << error;
    started = true;
  }
  InstallQtFormsBackend();
}

QWidget* WidgetOf(const TControl* control) {
  QWidget* widget = QtWidgetOf(control);
  EXPECT_NE(widget, nullptr) << "the control has no widget";
  return widget;
}

// The timer's events are also handled by the loop of a modal window, which is how Poll gets to run
// while the test is blocked in the call that opened it.
ModalUser::ModalUser(std::vector<Action> actions) : actions_(std::move(actions)) {
  timer_ = new QTimer();
  timer_->setInterval(10);
  QObject::connect(timer_, &QTimer::timeout, [this] { Poll(); });
  timer_->start();
}

ModalUser::~ModalUser() {
  timer_->stop();
  delete timer_;
  EXPECT_EQ(answered_, static_cast<int>(actions_.size())) << "modal windows expected but not shown";
}

namespace {
void ForceClose(QWidget* modal) {
  // QMessageBox ignores close() when it has no escape button, so it is ended through done().
  if (auto* box = qobject_cast<QMessageBox*>(modal))
    box->done(0);
  else
    modal->close();
}
}  // namespace

void ModalUser::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || !modal->isVisible()) return;
  if (modal == last_) {
    // At 10 ms a poll, 300 polls give the action's window about three seconds to close.
    if (++stuck_polls_ < 300) return;
    ADD_FAILURE() << "a modal window stayed open: " << modal->windowTitle().toStdString();
    stuck_polls_ = 0;
    ForceClose(modal);
    return;
  }
  stuck_polls_ = 0;
  // Recorded before the action runs: if the action handles events itself, a nested poll sees the
  // same window and does not answer it twice.
  last_ = modal;
  if (answered_ >= static_cast<int>(actions_.size())) {
    ADD_FAILURE() << "an unexpected modal window: " << modal->windowTitle().toStdString();
    ForceClose(modal);
    return;
  }
  // Counted before the call, so a window opened by the action gets the next action in the list.
  Action action = actions_[answered_++];
  action(modal);
}

// The action keeps a reference to seen, which must outlive it.
ModalUser::Action RecordBoxAndPressEnter(std::vector<SeenBox>& seen) {
  return [&seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr) << "not a message box: " << modal->metaObject()->className();
    seen.push_back(SeenBox{box->windowTitle(), box->text(), static_cast<int>(box->icon()),
                           static_cast<int>(box->standardButtons()),
                           box->parentWidget() != nullptr});
    QTest::keyClick(box, Qt::Key_Return);
  };
}

std::string SaveScreenshot(QWidget* widget, const std::string& name) {
  std::string path = ArtifactPath(name);
  QPixmap image = widget->grab();
  EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG")) << path;
  return path;
}

void TypeText(QWidget* widget, const QString& text) {
  // Going by code points sends a character outside the 16-bit range as one key, not as two
  // surrogate halves.
  for (char32_t code : text.toUcs4()) {
    QString character = QString::fromUcs4(&code, 1);
    if (code < 0x80 && code >= 0x20) {
      QTest::keyClick(widget, static_cast<char>(code));
    } else {
      // Keys that have no key code of their own arrive as their text, as from an input method.
      QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, character, Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, character, Qt::NoModifier);
    }
  }
}

}  // namespace kvtest

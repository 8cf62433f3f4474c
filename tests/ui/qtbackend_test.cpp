// The Qt backend below the forms: the event loop on Qt (posted messages from other threads,
// timers, descriptor watches, exceptions), the message boxes of MessageBoxA and the message
// dialog, and exceptions raised by event handlers of controls.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "classlib/application.h"
#include "classlib/dialogs.h"
#include "classlib/eventloop.h"
#include "classlib/forms.h"
#include "classlib/messages.h"
#include "classlib/stdctrls.h"
#include "os/windows.h"
#include "qtdriver.h"

using namespace kvcl;
using namespace kvwin;

namespace {

// Drives Qt's event loop, timers, descriptor watches, modal boxes and controls through the class
// library's interface, on real widgets. Tests that wait for something pump messages with
// HandleUntil, which is bounded in time. Calls that open a modal window block the test, so those
// tests first create a ModalUser whose actions answer the windows in order from inside the
// window's own loop. Counters and lists captured by reference carry what callbacks saw back to the
// test body, where the expectations read them. Timers, watches and window handles are removed by
// hand while those captured locals still exist.
class QtLoop : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::StartQt(); }
  // Handles messages until done() or a guard of a few seconds runs out.
  static void HandleUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // HandleMessage may block when nothing is ready. This empty timer ends such a wait about every
    // 100 ms, so that the deadline is looked at even if the awaited event never comes.
    EventLoop::TimerId guard = CurrentEventLoop().AddTimer(100, [] {});
    while (!done() && std::chrono::steady_clock::now() < deadline)
      ApplicationInstance()->HandleMessage();
    CurrentEventLoop().RemoveTimer(guard);
    // An expectation rather than an assertion: after a timeout the caller still goes on to its own
    // cleanup.
    EXPECT_TRUE(done()) << "gave up waiting";
  }
};

TEST_F(QtLoop, AMessagePostedFromAnotherThreadWakesTheWait) {
  std::atomic<int> received{0};
  // Each message carries 1 in WParam, so the hundred posts add up to 100. A lost message would
  // leave the sum short and HandleUntil would give up.
  HWND window = AllocateHWnd([&](TMessage& m) { received += static_cast<int>(m.WParam); });
  std::thread poster([window] {
    for (int i = 0; i < 100; ++i) PostMessage(window, WM_USER + 1, 1, 0);
  });
  HandleUntil([&] { return received.load() == 100; });
  // The thread must be finished before the window handle it posts to is released.
  poster.join();
  DeallocateHWnd(window);
}

TEST_F(QtLoop, WakeFromAnotherThreadEndsABlockedWait) {
  std::atomic<bool> woke{false};
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Set before the wake: were the order reversed, the loop could return, still see false and
    // block again until the guard fires.
    woke = true;
    CurrentEventLoop().Wake();
  });
  // Only a guard far beyond the wake would end the wait otherwise.
  bool guard_fired = false;
  // The wake is due after about 20 ms and this timer after 5000, so guard_fired tells which of the
  // two ended the wait.
  EventLoop::TimerId guard = CurrentEventLoop().AddTimer(5000, [&] { guard_fired = true; });
  while (!woke.load() && !guard_fired) CurrentEventLoop().WaitAndProcess();
  CurrentEventLoop().RemoveTimer(guard);
  waker.join();
  EXPECT_FALSE(guard_fired) << "the wake did not end the blocked wait";
}

TEST_F(QtLoop, BlockHooksRunWhenQtIsAboutToWaitInOurWaitsAndInItsOwnLoops) {
  EventLoop& loop = CurrentEventLoop();
  int runs = 0;
  int id = loop.AddBlockHook([&runs] { ++runs; });
  for (int i = 0; i < 100; ++i) ApplicationInstance()->ProcessMessages();
  EXPECT_EQ(runs, 0);  // dispatching what is ready never waits
  // With no message ready, HandleMessage has to wait, and the hook must run before it does.
  HandleUntil([&] { return runs > 0; });
  // A loop Qt runs itself (a modal dialog's, exec) waits through the same dispatcher.
  runs = 0;
  QEventLoop nested;
  // The 30 ms until quit leave the nested loop idle, so it has to go into a wait.
  QTimer::singleShot(30, &nested, &QEventLoop::quit);
  nested.exec();
  EXPECT_GT(runs, 0);
  loop.RemoveBlockHook(id);
  runs = 0;
  // With the hook gone, the three HandleMessage calls below still need something to end their
  // waits; this tick does that.
  EventLoop::TimerId tick = loop.AddTimer(5, [] {});
  for (int i = 0; i < 3; ++i) ApplicationInstance()->HandleMessage();
  loop.RemoveTimer(tick);
  EXPECT_EQ(runs, 0);
}

TEST_F(QtLoop, TimersRepeatAndMayRemoveThemselves) {
  EventLoop& loop = CurrentEventLoop();
  int ticks = 0;
  // Declared apart from the AddTimer call because the callback captures it by reference and needs
  // the finished id when it fires.
  EventLoop::TimerId id = 0;
  id = loop.AddTimer(5, [&] {
    if (++ticks == 3) loop.RemoveTimer(id);
  });
  HandleUntil([&] { return ticks == 3; });
  // Removed: no more ticks, however long the loop runs.
  int other = 0;
  // 30 ms leave room for about six ticks of 5 ms, so a timer that had survived its removal would
  // push ticks past 3.
  EventLoop::TimerId later = loop.AddTimer(30, [&] { ++other; });
  HandleUntil([&] { return other == 1; });
  loop.RemoveTimer(later);
  EXPECT_EQ(ticks, 3);
}

TEST_F(QtLoop, WatchesReportWhatPollReports) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EventLoop& loop = CurrentEventLoop();
  std::vector<unsigned> seen;
  EventLoop::WatchId id = 0;
  id = loop.AddWatch(fds[0], EventLoop::kReadable, [&](unsigned revents) {
    seen.push_back(revents);
    char byte;
    // Taking the byte out empties the pipe. Left there, it would keep the descriptor readable and
    // the watch would report it again.
    ASSERT_EQ(read(fds[0], &byte, 1), 1);
    if (byte == 'q') loop.RemoveWatch(id);  // from inside its own callback
  });
  ASSERT_EQ(write(fds[1], "a", 1), 1);
  HandleUntil([&] { return seen.size() == 1; });
  EXPECT_TRUE(seen[0] & EventLoop::kReadable);

  // A watch asked for nothing reports nothing; asked again, it reports what waits.
  loop.SetWatchEvents(id, 0);
  ASSERT_EQ(write(fds[1], "b", 1), 1);
  // There is no event to wait for here, so the loop is pumped without blocking for some 20 ms to
  // give an unwanted report time to show up.
  for (int i = 0; i < 20; ++i) ApplicationInstance()->ProcessMessages(), usleep(1000);
  EXPECT_EQ(seen.size(), 1u);
  // The "b" is still in the pipe, so the second report needs no further write.
  loop.SetWatchEvents(id, EventLoop::kReadable);
  HandleUntil([&] { return seen.size() == 2; });

  ASSERT_EQ(write(fds[1], "q", 1), 1);
  HandleUntil([&] { return seen.size() == 3; });
  // The peer goes away: a removed watch hears nothing of it.
  close(fds[1]);
  for (int i = 0; i < 20; ++i) ApplicationInstance()->ProcessMessages(), usleep(1000);
  // The three entries stand for "a", "b" and "q"; a hang-up reported after the removal would be a
  // fourth.
  EXPECT_EQ(seen.size(), 3u);
  close(fds[0]);
}

TEST_F(QtLoop, AHangUpIsReportedToAWatchForReading) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  unsigned last = 0;
  EventLoop::WatchId id = CurrentEventLoop().AddWatch(fds[0], EventLoop::kReadable,
                                                      [&](unsigned revents) { last = revents; });
  close(fds[1]);
  HandleUntil([&] { return last != 0; });
  // Only kReadable was asked for. As with poll, the hang-up is reported whether or not it was
  // requested.
  EXPECT_TRUE(last & EventLoop::kHangUp);
  // A hang-up lasts as long as the descriptor is open, so the watch goes first and the descriptor
  // after it.
  CurrentEventLoop().RemoveWatch(id);
  close(fds[0]);
}

TEST_F(QtLoop, PostedMessagesAndTimersRunWhileAMessageBoxIsOpen) {
  // A box runs Qt's own loop; the components' messages must still arrive meanwhile.
  int received = 0;
  HWND window = AllocateHWnd([&](TMessage&) { ++received; });
  int ticks = 0;
  EventLoop::TimerId timer = CurrentEventLoop().AddTimer(5, [&] { ++ticks; });
  // Has to exist before MessageBoxA is called, because that call returns only when the box has
  // been answered.
  kvtest::ModalUser user({[&](QWidget* box) {
    // Posted while the box is already open, so only the box's own loop can deliver it.
    PostMessage(window, WM_USER, 0, 0);
    // Answered only once the message and a few ticks came through the box's loop.
    auto* poll = new QTimer(box);
    // The box pointer is captured by value because the action has returned by the time this timer
    // fires. The counters are locals of the test, which is still inside MessageBoxA. The timer is
    // a child of the box and goes away with it.
    QObject::connect(poll, &QTimer::timeout, [&, box] {
      if (received == 1 && ticks >= 3) QTest::keyClick(box, Qt::Key_Return);
    });
    poll->start(5);
  }});
  EXPECT_EQ(MessageBoxA(0, "Working", "Busy", MB_OK), IDOK);
  EXPECT_EQ(received, 1);
  EXPECT_GE(ticks, 3);
  CurrentEventLoop().RemoveTimer(timer);
  DeallocateHWnd(window);
}

TEST_F(QtLoop, AnExceptionFromATimerLeavesTheWaitThatRanIt) {
  EventLoop& loop = CurrentEventLoop();
  EventLoop::TimerId id = 0;
  id = loop.AddTimer(5, [&] {
    // Removed before the throw, which leaves the callback at once; otherwise the timer would fire
    // again in later waits.
    loop.RemoveTimer(id);
    throw EConvertError("Timed out");
  });
  bool caught = false;
  // HandleMessage may return for some other event before the timer is due, so it is called
  // repeatedly, with a bound in case the exception never arrives.
  for (int i = 0; i < 1000 && !caught; ++i) {
    try {
      ApplicationInstance()->HandleMessage();
    } catch (const Exception& e) {
      caught = true;
      EXPECT_STREQ(e.what(), "Timed out");
    }
  }
  EXPECT_TRUE(caught);
}

// ---- message boxes ----------------------------------------------------------------------------

struct BoxCase {
  // Becomes the last part of the generated test's name, so it must be unique among the cases and
  // hold only letters and digits.
  const char* name;
  unsigned type;
  // The exact set the box must offer: a missing button fails the case just as an extra one does.
  QMessageBox::StandardButtons buttons;
  QMessageBox::Icon icon;
  QMessageBox::StandardButton press;  // NoButton: Escape
  int result;
};

// GoogleTest finds this by its name and parameter types and prints the case's name in failure
// messages instead of its raw bytes.
void PrintTo(const BoxCase& c, std::ostream* os) {
  *os << c.name;
}

class QtMessageBox : public QtLoop, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(QtMessageBox, ShowsTheFlagsAndAnswersWithTheButton) {
  const BoxCase& c = GetParam();
  kvtest::ModalUser user({[&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Caption");
    // The line break and the tags must come through as they are; taken as rich text, the tags
    // would vanish and "two" would turn bold.
    EXPECT_EQ(box->text(), "Line one\nline <b>two</b>");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->standardButtons(), c.buttons);
    EXPECT_EQ(box->icon(), c.icon);
    // The call passes 0 as its owner window, so the box has no parent.
    EXPECT_EQ(box->parentWidget(), nullptr);
    // Escape answers with the button Qt treats as the way out: Cancel where there is one, or the
    // only button. So OkEscape expects IDOK and OkCancelEscape expects IDCANCEL.
    if (c.press == QMessageBox::NoButton)
      QTest::keyClick(box, Qt::Key_Escape);
    else
      QTest::mouseClick(box->button(c.press), Qt::LeftButton);
  }});
  EXPECT_EQ(MessageBoxA(0, "Line one\nline <b>two</b>", "Caption", c.type), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, QtMessageBox,
    ::testing::Values(BoxCase{"OkExclamation", MB_OK | MB_ICONEXCLAMATION, QMessageBox::Ok,
                              QMessageBox::Warning, QMessageBox::Ok, IDOK},
                      BoxCase{"OkEscape", MB_OK | MB_ICONSTOP, QMessageBox::Ok,
                              QMessageBox::Critical, QMessageBox::NoButton, IDOK},
                      BoxCase{"OkCancelCancel", MB_OKCANCEL | MB_ICONQUESTION,
                              QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Question,
                              QMessageBox::Cancel, IDCANCEL},
                      BoxCase{"OkCancelEscape", MB_OKCANCEL, QMessageBox::Ok | QMessageBox::Cancel,
                              QMessageBox::NoIcon, QMessageBox::NoButton, IDCANCEL},
                      BoxCase{"YesNoNo", MB_YESNO | MB_ICONINFORMATION,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Information,
                              QMessageBox::No, IDNO},
                      BoxCase{"YesNoYes", MB_YESNO, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::NoIcon, QMessageBox::Yes, IDYES}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

TEST_F(QtLoop, TheMessageDialogShowsItsCaptionIconAndButtons) {
  kvtest::ModalUser user({
      [](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Error");
        EXPECT_EQ(box->text(), "TqnRas component was unable to detect\rRAS on your system.");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        // Asserted, not just expected, because the next line takes the first element.
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons()[0]->text(), "OK");
        QTest::keyClick(box, Qt::Key_Return);
      },
      [](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Confirm");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->buttons().size(), 3);
        // Escape on Yes, No and Cancel must come back as mrCancel, checked at the second
        // MessageDlg call below.
        QTest::keyClick(box, Qt::Key_Escape);
      },
      [](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        // Looked up by label, since the order of the buttons is not something to rely on. The
        // ampersand is Qt's mark for the shortcut letter and is part of the text.
        for (QAbstractButton* button : box->buttons())
          if (button->text() == "&No") QTest::mouseClick(button, Qt::LeftButton);
      },
  });
  EXPECT_EQ(MessageDlg("TqnRas component was unable to detect\rRAS on your system.", mtError,
                       MsgDlgButton(mbOK), 0),
            mrOk);
  EXPECT_EQ(MessageDlg("Sure?", mtConfirmation, mbYesNoCancel, 0), mrCancel);
  EXPECT_EQ(MessageDlg("Sure?", mtConfirmation, mbYesNoCancel, 0), mrNo);
}

// ---- handlers ---------------------------------------------------------------------------------

TEST_F(QtLoop, AnExceptionInAClickHandlerIsShownAndTheWindowGoesOn) {
  TForm form(nullptr);
  form.SetCaption("Handlers");
  auto* button = new TButton(&form);
  button->SetParent(&form);
  button->SetBounds(10, 10, 80, 25);
  button->SetCaption("Fail");
  int clicks = 0;
  button->OnClick = [&](TObject*) {
    // Counted before the throw, so clicks shows that the handler was entered both times.
    ++clicks;
    throw EConvertError("'abc' is not a valid integer value");
  };
  form.Show();
  std::vector<kvtest::SeenBox> seen;
  {
    // The inner block ends the ModalUser before the expectations; its destructor checks that both
    // boxes did appear.
    kvtest::ModalUser user(
        {kvtest::RecordBoxAndPressEnter(seen), kvtest::RecordBoxAndPressEnter(seen)});
    QTest::mouseClick(kvtest::WidgetOf(button), Qt::LeftButton);
    // The second click shows that the first exception left the button and its window working.
    QTest::mouseClick(kvtest::WidgetOf(button), Qt::LeftButton);
  }
  EXPECT_EQ(clicks, 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Text.toStdString(), "'abc' is not a valid integer value");
  EXPECT_EQ(seen[0].Title.toStdString(), ApplicationInstance()->Title);
  EXPECT_EQ(seen[0].Icon, QMessageBox::Critical);
  EXPECT_TRUE(kvtest::WidgetOf(&form)->isVisible());
}

TEST_F(QtLoop, AControlPutOnAShownFormGetsItsWidgetAndLeavesWithIt) {
  TForm form(nullptr);
  form.Show();
  auto* label = new TLabel(&form);
  label->SetParent(&form);
  label->SetCaption("Late");
  // QPointer turns null when its widget is destroyed, which is how the check after the delete can
  // tell without touching freed memory.
  QPointer<QWidget> widget = kvtest::WidgetOf(label);
  ASSERT_FALSE(widget.isNull());
  EXPECT_EQ(widget->parentWidget(), kvtest::WidgetOf(&form));
  EXPECT_TRUE(widget->isVisible());
  delete label;
  EXPECT_TRUE(widget.isNull());
  // Hidden and shown again: the model decides.
  auto* edit = new TEdit(&form);
  edit->SetParent(&form);
  edit->SetVisible(false);
  EXPECT_FALSE(kvtest::WidgetOf(edit)->isVisible());
  edit->SetEnabled(false);
  EXPECT_FALSE(kvtest::WidgetOf(edit)->isEnabled());
}

TEST_F(QtLoop, EnterPressesTheFocusedButtonOrElseTheDefaultOne) {
  TForm form(nullptr);
  auto* edit = new TEdit(&form);
  auto* combo = new TComboBox(&form);
  auto* first = new TButton(&form);
  auto* second = new TButton(&form);
  std::vector<std::string> clicked;
  int order = 0;
  for (TWinControl* control : std::initializer_list<TWinControl*>{edit, combo, first, second}) {
    control->SetParent(&form);
    // Rows are 30 pixels apart: order 0 to 3 gives tops of 10, 40, 70 and 100. The same counter is
    // the tab order and is stepped in the next line.
    control->SetBounds(10, 10 + 30 * order, 100, 25);
    control->SetTabOrder(order++);
  }
  first->SetName("First");
  first->SetDefault(true);
  first->OnClick = [&](TObject*) { clicked.push_back("first"); };
  second->SetName("Second");
  second->OnClick = [&](TObject*) { clicked.push_back("second"); };
  form.Show();
  // Qt gives keyboard focus only within the active window, and the SetFocus call below depends on
  // it.
  QApplication::setActiveWindow(kvtest::WidgetOf(&form));

  QTest::keyClick(kvtest::WidgetOf(edit), Qt::Key_Return);
  // The key goes to the line edit inside the combo box, where a user's typing would land.
  QTest::keyClick(qobject_cast<QComboBox*>(kvtest::WidgetOf(combo))->lineEdit(), Qt::Key_Return);
  second->SetFocus();
  QTest::keyClick(kvtest::WidgetOf(second), Qt::Key_Return);
  QTest::keyClick(kvtest::WidgetOf(second), Qt::Key_Space);
  // Without a cancel button Escape does nothing.
  QTest::keyClick(kvtest::WidgetOf(edit), Qt::Key_Escape);
  // Enter in the edit and in the combo box reaches the default button, giving "first" twice. Enter
  // and Space on the focused second button give "second" twice, and Escape adds nothing.
  EXPECT_EQ(clicked, (std::vector<std::string>{"first", "first", "second", "second"}));
  EXPECT_TRUE(kvtest::WidgetOf(&form)->isVisible());
}

}  // namespace

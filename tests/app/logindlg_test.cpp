// The "Log in" dialog on real Qt widgets (offscreen): its window as its form description lays
// it out, a password box that masks what is typed, and AskForLogin closed by OK, Enter,
// Cancel, Escape and the close box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <initializer_list>
#include <string>

#include "app/logindlg.h"
#include "gui/qt/qtbackend.h"
#include "qtdriver.h"
#include "windowfixture.h"

namespace {

// StartQt runs before each test, because no widget can be made without a running QApplication.
class LoginDialog : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::StartQt(); }
};

// Works on a dialog shown without a modal loop, so the test can look at it and type into it step
// by step.
TEST_F(LoginDialog, TheWindowIsLaidOutAsItsDescriptionSays) {
  // Has no owner and lives on the stack, so its window goes at the end of the test.
  TLoginDlg dialog(nullptr);
  dialog.UserNameEdit->SetText("ada@example.org");
  dialog.Show();
  QWidget* window = kvtest::WidgetOf(&dialog);
  ASSERT_NE(window, nullptr);
  // Waits until the window is really shown, since sizes and focus may not be settled before that.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  EXPECT_EQ(window->windowTitle().toStdString(), "Log in");
  EXPECT_EQ(window->size(), QSize(264, 124));
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "a dialog border does not size";
  // The mask keeps only the bits for the kind of window and drops the hints for buttons and frame.
  EXPECT_EQ(window->windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
  // TControl and not TWinControl, because the list includes the bevel as well as the boxes and
  // buttons.
  struct Placed {
    TControl* control;
    QRect bounds;
  } placed[] = {
      {dialog.Bevel1, {8, 8, 249, 73}},         {dialog.UserNameEdit, {80, 16, 169, 21}},
      {dialog.PasswordEdit, {80, 48, 169, 21}}, {dialog.OKButton, {96, 88, 75, 25}},
      {dialog.CancelButton, {182, 88, 75, 25}},
  };
  for (const Placed& p : placed)
    EXPECT_EQ(kvtest::WidgetOf(p.control)->geometry(), p.bounds) << p.control->Name();
  for (TLabel* label : {dialog.Label1, dialog.Label2}) {
    auto* widget = kvtest::WidgetAs<QLabel>(label);
    // Sized to its caption, so nothing is cut, and clear of the edit boxes.
    EXPECT_GE(widget->width(), QFontMetrics(widget->font()).horizontalAdvance(widget->text()));
    // The edit boxes begin at column 80, so 79 is the last column a label may cover.
    EXPECT_LE(widget->geometry().right(), 79) << label->Name();
    EXPECT_EQ(QFontInfo(widget->font()).family().toStdString(), QtFontFamilyFor("MS Sans Serif"));
  }
  EXPECT_EQ(kvtest::WidgetAs<QLabel>(dialog.Label1)->text(), "User name");
  EXPECT_EQ(kvtest::WidgetAs<QLabel>(dialog.Label2)->text(), "Password");
  EXPECT_EQ(kvtest::WidgetAs<QPushButton>(dialog.OKButton)->text(), "OK");
  EXPECT_EQ(kvtest::WidgetAs<QPushButton>(dialog.CancelButton)->text(), "Cancel");
  // The default button is the one Enter presses, which the EnterInThePasswordBox case below
  // depends on.
  EXPECT_TRUE(kvtest::WidgetAs<QPushButton>(dialog.OKButton)->isDefault());

  // Only the password box masks, and it starts empty: its description holds no text.
  EXPECT_EQ(dialog.PasswordEdit->PasswordChar(), '*');
  // A null character stands for no masking, and the echo modes below must agree with it.
  EXPECT_EQ(dialog.UserNameEdit->PasswordChar(), '\0');
  auto* password = kvtest::WidgetAs<QLineEdit>(dialog.PasswordEdit);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(kvtest::WidgetAs<QLineEdit>(dialog.UserNameEdit)->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(dialog.PasswordEdit->Text(), "");

  // Tab runs user name, password, OK, Cancel.
  QApplication::setActiveWindow(window);
  EXPECT_TRUE(dialog.UserNameEdit->Focused());
  // Starts with the password box, as the user name has the focus, and ends on the user name to
  // test the wrap.
  for (TWinControl* next : std::initializer_list<TWinControl*>{
           dialog.PasswordEdit, dialog.OKButton, dialog.CancelButton, dialog.UserNameEdit}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(next->Focused()) << next->Name();
  }

  kvtest::TypeText(password, "s3cret pass");
  EXPECT_EQ(dialog.PasswordEdit->Text(), "s3cret pass");
  // "s3cret pass" has 11 characters with its blank, and each is shown as one mask character.
  EXPECT_EQ(password->displayText().size(), 11);
  EXPECT_FALSE(password->displayText().contains("s3cret")) << "the password is shown as typed";
  kvtest::SaveScreenshot(window, "login_dialog_layout.png");
}

// One way of closing the dialog and whether it counts as accepting the login.
struct CloseCase {
  const char* name;
  std::function<void(QWidget* window)> finish;  // after the texts were typed
  bool accepted;
};

// Needed for readable failures, as the structure holds a function that cannot be printed usefully.
void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name;
}

// Reuses the start of Qt only; AskForLogin makes its own dialog.
class AskForLoginOnQt : public LoginDialog, public ::testing::WithParamInterface<CloseCase> {};

// Every case types the same new login, so only the way of closing decides whether the caller's two
// strings change.
TEST_P(AskForLoginOnQt, ClosingTheDialogHandsOverOrKeepsTheLogin) {
  const CloseCase& c = GetParam();
  std::string user = "ada@example.org";
  // Serves two checks: it must not appear in the password box, and it must survive a cancelled
  // dialog.
  std::string password = "as before";
  QString shown_user;
  QString shown_password;
  bool password_focused = false;
  // Set up before AskForLogin, which does not return until the dialog is closed. What the action
  // sees is stored in the locals above and compared after the call.
  kvtest::ModalUser modal({[&](QWidget* window) {
    QLineEdit* user_box = kvtest::EditNamed(window, "UserNameEdit");
    QLineEdit* password_box = kvtest::EditNamed(window, "PasswordEdit");
    ASSERT_TRUE(user_box != nullptr && password_box != nullptr);
    shown_user = user_box->text();
    shown_password = password_box->text();
    // Read before any key is sent, since typing into the boxes may move the focus.
    password_focused = window->focusWidget() == password_box;
    // Selects the pre-filled name so that "ada" replaces it and is not added to it.
    QTest::keyClick(user_box, Qt::Key_A, Qt::ControlModifier);
    kvtest::TypeText(user_box, "ada");
    kvtest::TypeText(password_box, "s3cret pass");
    c.finish(window);
  }});
  const bool accepted = AskForLogin(user, password);
  // Shows that the action ran exactly once; without it the values compared below would only be the
  // initial ones.
  EXPECT_EQ(modal.Answered(), 1);
  EXPECT_EQ(shown_user.toStdString(), "ada@example.org") << "the user name is pre-filled";
  EXPECT_EQ(shown_password.toStdString(), "") << "the password box starts empty";
  EXPECT_TRUE(password_focused) << "typing starts in the password box";
  EXPECT_EQ(accepted, c.accepted);
  // Both strings change together or not at all: a cancelled dialog leaves the caller's old login
  // whole.
  EXPECT_EQ(user, c.accepted ? "ada" : "ada@example.org");
  EXPECT_EQ(password, c.accepted ? "s3cret pass" : "as before");
  // The dialog went with the call.
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_NE(window->windowTitle(), "Log in");
}

// Two ways accept and three reject. The close box belongs with Cancel and Escape, so text already
// typed is thrown away. The Enter and Escape keys are sent to the password box, which must let
// them through to the dialog.
INSTANTIATE_TEST_SUITE_P(
    Closing, AskForLoginOnQt,
    ::testing::Values(
        CloseCase{"OKButton",
                  [](QWidget* w) {
                    QTest::mouseClick(kvtest::ButtonNamed(w, "OKButton"), Qt::LeftButton);
                  },
                  true},
        CloseCase{"EnterInThePasswordBox",
                  [](QWidget* w) {
                    QTest::keyClick(kvtest::EditNamed(w, "PasswordEdit"), Qt::Key_Return);
                  },
                  true},
        CloseCase{"CancelButton",
                  [](QWidget* w) {
                    QTest::mouseClick(kvtest::ButtonNamed(w, "CancelButton"), Qt::LeftButton);
                  },
                  false},
        CloseCase{"Escape",
                  [](QWidget* w) {
                    QTest::keyClick(kvtest::EditNamed(w, "PasswordEdit"), Qt::Key_Escape);
                  },
                  false},
        CloseCase{"CloseBox", [](QWidget* w) { w->close(); }, false}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

}  // namespace

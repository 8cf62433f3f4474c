// The address editor dialog: its window on real Qt widgets, and TkvMailAddress::Edit closed
// by OK, Enter in either edit box, Cancel, Escape and the close box; on the headless backend
// the private copy and the clean-up when an exception passes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

#include "classlib/headless.h"
#include "gui/qt/qtbackend.h"
#include "mail/model/kvmsgcls.h"
#include "qtdriver.h"
#include "ui/kvaddred.h"

using namespace kvcl;

namespace {

// Checks the dialog twice over, once as real Qt widgets and once on the headless backend, where no
// window is needed. The Qt tests find widgets by object name and send them key and mouse events;
// for Edit, which blocks until the dialog closes, the user's steps are handed to a ModalUser
// beforehand. The headless tests either drive the dialog object directly or put the user's part
// into the backend's OnShowModal hook, which must likewise be set before Edit is called. Both
// halves judge the outcome by what the TkvMailAddress holds afterwards.
class AddressDialogOnQt : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::StartQt(); }
};

TEST_F(AddressDialogOnQt, TheWindowIsLaidOutAsItsDescriptionSays) {
  TMailAddressDlg dialog(nullptr);
  TkvMailAddress address;
  address.Name = "Ada Lovelace";
  address.Address = "ada@example.org";
  dialog.LoadAddress(&address);
  dialog.Show();
  QWidget* window = kvtest::WidgetOf(&dialog);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  EXPECT_EQ(window->windowTitle().toStdString(), "Address");
  EXPECT_EQ(window->size(), QSize(240, 124));
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "a dialog border does not size";
  EXPECT_EQ(window->pos(), QPoint(307, 162));
  Qt::WindowFlags flags = window->windowFlags();
  // The type is a bit field in which Qt::Dialog includes the Qt::Window bit, so it has to be
  // masked out and compared whole; a plain AND with Qt::Dialog would also accept an ordinary
  // window.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);

  // Bounds are x, y, width, height relative to the dialog. NameEdit, for example, covers x 64 to
  // 224 and so stays inside the bevel, which covers 8 to 232.
  struct Placed {
    TControl* control;
    QRect bounds;
  } placed[] = {
      {dialog.Bevel1, {8, 8, 225, 73}},         {dialog.NameEdit, {64, 16, 161, 21}},
      {dialog.AddressEdit, {64, 48, 161, 21}},  {dialog.OKButton, {64, 88, 75, 25}},
      {dialog.CancelButton, {152, 88, 75, 25}},
  };
  for (const Placed& p : placed)
    EXPECT_EQ(kvtest::WidgetOf(p.control)->geometry(), p.bounds) << p.control->Name();
  for (TLabel* label : {dialog.Label2, dialog.Label1}) {
    auto* widget = kvtest::WidgetAs<QLabel>(label);
    QFontMetrics metrics(widget->font());
    // Sized to its caption, so nothing is cut, and clear of the edit boxes.
    EXPECT_GE(widget->width(), metrics.horizontalAdvance(widget->text())) << label->Name();
    // QRect::right() is left + width - 1, so 63 is the last pixel column before the edit boxes,
    // which begin at x = 64.
    EXPECT_LE(widget->geometry().right(), 63) << label->Name();
    // QFontInfo reports the font really in use after matching, whereas widget->font() gives only
    // the one requested.
    EXPECT_EQ(QFontInfo(widget->font()).family().toStdString(), QtFontFamilyFor("MS Sans Serif"));
    EXPECT_EQ(widget->font().pixelSize(), 11);
  }
  EXPECT_EQ(kvtest::WidgetOf(dialog.Label2)->pos(), QPoint(24, 24));
  EXPECT_EQ(kvtest::WidgetOf(dialog.Label1)->pos(), QPoint(16, 56));
  EXPECT_EQ(kvtest::WidgetAs<QLabel>(dialog.Label2)->text(), "Name");
  EXPECT_EQ(kvtest::WidgetAs<QLineEdit>(dialog.NameEdit)->text(), "Ada Lovelace");
  EXPECT_EQ(kvtest::WidgetAs<QLineEdit>(dialog.AddressEdit)->text(), "ada@example.org");
  EXPECT_TRUE(kvtest::WidgetAs<QPushButton>(dialog.OKButton)->isDefault());

  // Tab runs name, address, OK, Cancel.
  QApplication::setActiveWindow(window);
  EXPECT_TRUE(dialog.NameEdit->Focused());
  // Each Tab goes to whichever widget has the focus by then, so every step builds on the one
  // before. The list ends with NameEdit to show that the order wraps around. The element type is
  // spelled out because edit and button pointers differ and could not be deduced.
  for (TWinControl* next : std::initializer_list<TWinControl*>{
           dialog.AddressEdit, dialog.OKButton, dialog.CancelButton, dialog.NameEdit}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(next->Focused()) << next->Name();
    EXPECT_EQ(dialog.ActiveControl(), next);
  }
  kvtest::SaveScreenshot(window, "address_dialog.png");
}

// One way to end the dialog. finish runs while Edit is still blocked, so it has to close the
// window; accepted selects which set of expectations applies afterwards.
struct EditCase {
  const char* name;
  std::function<void(QWidget* window)> finish;  // after the texts were typed
  bool accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in EditCase's namespace;
// without it a failure would show the parameter as raw bytes.
void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

// Uses EXPECT because ASSERT needs a function returning void; on a missing box the failure is
// recorded and null is returned.
QLineEdit* EditNamed(QWidget* window, const char* name) {
  auto* edit = window->findChild<QLineEdit*>(name);
  EXPECT_NE(edit, nullptr) << name;
  return edit;
}

void ClickButton(QWidget* window, const char* name) {
  auto* button = window->findChild<QPushButton*>(name);
  ASSERT_NE(button, nullptr) << name;
  QTest::mouseClick(button, Qt::LeftButton);
}

class AddressEditOnQt : public AddressDialogOnQt, public ::testing::WithParamInterface<EditCase> {};

TEST_P(AddressEditOnQt, ClosingTheDialogKeepsOrDropsWhatWasTyped) {
  const EditCase& c = GetParam();
  TkvMailAddress address;
  address.Name = "Old Name";
  address.Address = "old@example.org";
  // 312 characters, the first 255 of them all 'a': the accepted result is therefore cut before the
  // "@".
  const std::string long_address = std::string(300, 'a') + "@example.org";
  kvtest::ModalUser user({[&](QWidget* window) {
    EXPECT_EQ(window->windowTitle(), "Address");
    QLineEdit* name = EditNamed(window, "NameEdit");
    QLineEdit* mail = EditNamed(window, "AddressEdit");
    // Leaves only this lambda, not the test; the code after Edit still runs.
    ASSERT_TRUE(name && mail);
    EXPECT_EQ(name->text(), "Old Name");
    EXPECT_EQ(mail->text(), "old@example.org");
    // Selects the old text so that the typing replaces it instead of adding to it.
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    kvtest::TypeText(name, QString::fromUtf8("J\xC3\xBCrgen M\xC3\xBCller"));
    QTest::keyClick(mail, Qt::Key_A, Qt::ControlModifier);
    kvtest::TypeText(mail, QString::fromStdString(long_address));
    c.finish(window);
  }});
  address.Edit();
  EXPECT_EQ(user.Answered(), 1);
  if (c.accepted) {
    EXPECT_EQ(address.Name.str(), "J\xC3\xBCrgen M\xC3\xBCller");
    EXPECT_EQ(address.Address.str(), long_address.substr(0, 255));
  } else {
    EXPECT_EQ(address.Name.str(), "Old Name");
    EXPECT_EQ(address.Address.str(), "old@example.org");
  }
}

// Return and Enter are separate key codes, main keyboard and keypad, and each is tried in one box.
// The last argument turns the case name into the test name, so names must be unique and purely
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Closing, AddressEditOnQt,
    ::testing::Values(
        EditCase{"OKButton", [](QWidget* w) { ClickButton(w, "OKButton"); }, true},
        EditCase{"EnterInTheNameBox",
                 [](QWidget* w) { QTest::keyClick(EditNamed(w, "NameEdit"), Qt::Key_Return); },
                 true},
        EditCase{"EnterInTheAddressBox",
                 [](QWidget* w) { QTest::keyClick(EditNamed(w, "AddressEdit"), Qt::Key_Enter); },
                 true},
        EditCase{"CancelButton", [](QWidget* w) { ClickButton(w, "CancelButton"); }, false},
        EditCase{"Escape",
                 [](QWidget* w) { QTest::keyClick(EditNamed(w, "AddressEdit"), Qt::Key_Escape); },
                 false},
        EditCase{"CloseBox", [](QWidget* w) { w->close(); }, false}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// One step per Edit call, in order. Finding "First" in the second dialog shows that the first
// stored it and the second loaded it. topLevelWidgets also lists hidden windows, so a dialog
// merely hidden would be noticed.
TEST_F(AddressDialogOnQt, TheDialogCanBeOpenedAgainAfterItClosed) {
  TkvMailAddress address;
  kvtest::ModalUser user({
      [](QWidget* w) {
        kvtest::TypeText(EditNamed(w, "NameEdit"), "First");
        ClickButton(w, "OKButton");
      },
      [](QWidget* w) {
        EXPECT_EQ(EditNamed(w, "NameEdit")->text(), "First");
        ClickButton(w, "CancelButton");
      },
  });
  address.Edit();
  EXPECT_EQ(address.Name.str(), "First");
  address.Edit();
  EXPECT_EQ(address.Name.str(), "First");
  // Each dialog went with its Edit.
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_NE(window->windowTitle(), "Address");
}

// ---- headless ----------------------------------------------------------------------------------

class AddressDialogHeadless : public ::testing::Test {
 protected:
  // Hooks set on this backend capture test locals by reference, so they must not be called once
  // the test body has ended.
  void SetUp() override { backend_ = &InstallHeadlessBackend(); }
  void TearDown() override { InstallHeadlessBackend(); }
  THeadlessBackend* backend_ = nullptr;
};

TEST_F(AddressDialogHeadless, TheDialogWorksOnAPrivateCopy) {
  TkvMailAddress source;
  source.Name = "Source";
  source.Address = "source@example.org";
  TMailAddressDlg dialog(nullptr);
  ASSERT_NE(dialog.EditedAddress, nullptr);
  EXPECT_NE(dialog.EditedAddress, &source);
  dialog.LoadAddress(&source);
  EXPECT_EQ(dialog.NameEdit->Text(), "Source");
  // Text over the limit: 400 characters go in and 255 reach EditedAddress on OK, while source
  // keeps its own name.
  dialog.NameEdit->SetText(std::string(400, 'n'));
  dialog.OKButton->Click();
  EXPECT_EQ(dialog.ModalResult(), mrOk);
  EXPECT_EQ(dialog.EditedAddress->Name.str(), std::string(255, 'n'));
  EXPECT_EQ(dialog.EditedAddress->Address.str(), "source@example.org");
  EXPECT_EQ(source.Name.str(), "Source");
}

// No OnShowModal hook is set, so nothing presses OK and Edit must not write back.
TEST_F(AddressDialogHeadless, WithoutAUserTheAddressStaysAsItWas) {
  TkvMailAddress address;
  address.Name = "Kept";
  address.Address = "kept@example.org";
  address.Edit();
  EXPECT_EQ(address.Name.str(), "Kept");
  EXPECT_EQ(address.Address.str(), "kept@example.org");
}

TEST_F(AddressDialogHeadless, AnExceptionPassesAndTheDialogIsGone) {
  TMailAddressDlg* shown = nullptr;
  int destroyed = 0;
  backend_->OnShowModal = [&](TForm& form) {
    shown = dynamic_cast<TMailAddressDlg*>(&form);
    ASSERT_NE(shown, nullptr);
    // Forwards to FormDestroy because this assignment takes over the event. A count of exactly 1
    // rules out both a leaked dialog and a second destruction.
    shown->OnDestroy = [&, shown](TObject* sender) {
      ++destroyed;
      shown->FormDestroy(sender);
    };
    shown->NameEdit->SetText("changed");
    // Thrown after the text was changed, so an unchanged Name proves that nothing was copied back
    // on the way out.
    throw EConvertError("the user's machine broke");
  };
  TkvMailAddress address;
  address.Name = "Before";
  EXPECT_THROW(address.Edit(), EConvertError);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(address.Name.str(), "Before");
}

TEST_F(AddressDialogHeadless, EnterInEitherBoxActsAsOK) {
  for (int box = 0; box < 2; ++box) {
    backend_->OnShowModal = [&](TForm& form) {
      auto& dialog = dynamic_cast<TMailAddressDlg&>(form);
      dialog.NameEdit->SetText("Name " + std::to_string(box));
      (box == 0 ? dialog.NameEdit : dialog.AddressEdit)->SetFocus();
      dialog.DialogKey(VK_RETURN);
    };
    // A fresh address and a different text, "Name 0" then "Name 1", keep the second pass from
    // succeeding on the first one's result.
    TkvMailAddress address;
    address.Edit();
    EXPECT_EQ(address.Name.str(), "Name " + std::to_string(box));
  }
}

}  // namespace

// The feedback program on real Qt widgets (offscreen): the window as its description places
// it, the four checks with their boxes, typing of any text, the start and the end of the
// program, and the program binary without a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "app/feedbackprogram.h"
#include "classlib/application.h"
#include "gui/qt/qtbackend.h"
#include "qtdriver.h"
#include "windowfixture.h"
#include "support/testsupport.h"

using namespace kvcl;

namespace {

// Compared with the box's title character for character, the five dots included.
const char* const kMissedCaption = "You have missed.....";

using kvtest::FreshApplication;

// Gives these tests a suite name of their own. The window, the accessors such as Memo() and
// Edit(), and ClickSend() are inherited from the shared fixture.
class FeedbackWindow : public kvtest::FeedbackWindowTest {};

// Checks the top-level window only; the controls inside it are covered by the next tests.
TEST_F(FeedbackWindow, HasTheCaptionSizeAndPlaceOfItsDescription) {
  EXPECT_EQ(window_->windowTitle().toStdString(), "Kestrin Software Feedback Program Ver. 1.0");
  EXPECT_EQ(window_->size(), QSize(455, 555));
  // Equal minimum and maximum sizes are how a Qt window is kept from being resized, so they are
  // compared with each other as well as the size with its numbers.
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize()) << "a single border does not size";
  EXPECT_EQ(window_->pos(), QPoint(300, 108));
  Qt::WindowFlags flags = window_->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(Form1->FeedbackAddress, "feedback@kestrin.example");
}

TEST_F(FeedbackWindow, PlacesEveryControlWhereTheTableSays) {
  // Bounds are left, top, width and height within the parent. The input rows lie 24 pixels apart,
  // at 48, 72, 96 and 120, a spacing the label test relies on.
  struct Placed {
    TWinControl* control;
    QRect bounds;
  } placed[] = {
      {Form1->ProductComboBox, {184, 48, 257, 21}}, {Form1->ServerEdit, {184, 72, 257, 21}},
      {Form1->UserAddressEdit, {184, 96, 257, 21}}, {Form1->UserNameEdit, {184, 120, 257, 21}},
      {Form1->BodyMemo, {8, 152, 433, 345}},        {Form1->SendBitBtn, {16, 512, 161, 33}},
      {Form1->CancelbitBtn, {272, 512, 161, 33}},
  };
  // Reads the geometry from the Qt widget and not from the control, so a position that never
  // reached the screen is caught.
  for (const Placed& p : placed)
    EXPECT_EQ(kvtest::WidgetOf(p.control)->geometry(), p.bounds) << p.control->Name();
  EXPECT_EQ(kvtest::WidgetAs<QPushButton>(Form1->SendBitBtn)->text(), "Send");
  EXPECT_EQ(kvtest::WidgetAs<QPushButton>(Form1->CancelbitBtn)->text(), "Cancel and Exit");
  EXPECT_EQ(Memo()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(Memo()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // The memo's font differs from that of the edit boxes, 13 pixels against 11, so both are
  // checked.
  EXPECT_EQ(Memo()->font().pixelSize(), 13);
  EXPECT_EQ(Edit(Form1->ServerEdit)->font().pixelSize(), 11);
}

// The expected family is asked for once and compared with each label, so a missing font package
// shows up here and not as puzzling size failures elsewhere.
TEST_F(FeedbackWindow, LabelsAreLegibleAndNotClipped) {
  std::string sans = QtFontFamilyFor("MS Sans Serif");
  EXPECT_EQ(sans, "Liberation Sans") << "fonts-liberation2 gives the Windows face's metrics";
  // One row for each label: caption, top left corner, font height in pixels, and whether it is
  // underlined, which only the title is.
  struct Expected {
    TLabel* label;
    const char* caption;
    QPoint place;
    int pixels;
    bool underlined;
  } labels[] = {
      {Form1->Label5, "Kestrin Software Feedback Program Ver. 1.0", {40, 8}, 19, true},
      {Form1->Label4, "Product :", {8, 48}, 16, false},
      {Form1->Label1, "SMTP Server :", {8, 72}, 16, false},
      {Form1->Label2, "Your Email address :", {8, 96}, 16, false},
      {Form1->Label3, "Your Name :", {8, 120}, 16, false},
  };
  for (const Expected& e : labels) {
    auto* widget = kvtest::WidgetAs<QLabel>(e.label);
    // The checks below dereference the widget, so a label without one must stop the test here.
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->text().toStdString(), e.caption);
    EXPECT_EQ(widget->pos(), e.place) << e.caption;
    QFont font = widget->font();
    // QFontInfo tells which font is really used, while QFont would only repeat the family that was
    // asked for.
    EXPECT_EQ(QFontInfo(font).family().toStdString(), sans) << e.caption;
    EXPECT_EQ(font.pixelSize(), e.pixels) << e.caption;
    EXPECT_TRUE(font.bold()) << e.caption;
    EXPECT_EQ(font.underline(), e.underlined) << e.caption;
    // The label is as big as its caption (so nothing is cut) and the model knows its size.
    QFontMetrics metrics(font);
    EXPECT_GE(widget->width(), metrics.horizontalAdvance(widget->text())) << e.caption;
    EXPECT_GE(widget->height(), metrics.height()) << e.caption;
    EXPECT_EQ(widget->geometry(),
              QRect(e.label->Left(), e.label->Top(), e.label->Width(), e.label->Height()));
    // In Qt right() is left plus width minus one, so 454 is the last column of a window 455 wide.
    EXPECT_LE(widget->geometry().right(), 454) << e.caption << " leaves the window";
  }
  // The row labels end before the edit boxes begin, and no row runs into the next.
  for (TLabel* label : {Form1->Label4, Form1->Label1, Form1->Label2, Form1->Label3}) {
    // 184 is the left edge of the input boxes, so a label must end before that column.
    EXPECT_LT(label->Left() + label->Width(), 184) << label->Caption();
    // The top cancels out, which leaves a height of at most 24, the distance from one row to the
    // next.
    EXPECT_LE(label->Top() + label->Height(), label->Top() + 24) << label->Caption();
  }
  // The title starts at 8 and the first row at 48, so it may be at most 40 pixels high.
  EXPECT_LE(Form1->Label5->Top() + Form1->Label5->Height(), 48)
      << "the title runs into the first row";
}

// Emptiness is checked on the widgets and, for the memo and the product box, on the controls too,
// as the two could disagree.
TEST_F(FeedbackWindow, StartsWithTheProductsListedAndEveryFieldEmpty) {
  auto* combo = kvtest::WidgetAs<QComboBox>(Form1->ProductComboBox);
  ASSERT_NE(combo, nullptr);
  EXPECT_TRUE(combo->isEditable());
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(0), "Lanthorn Component/DLL Ver. 2.1");
  EXPECT_EQ(combo->itemText(1), "Pinwheel DLL Ver. 1.0");
  EXPECT_EQ(combo->itemText(2), "TLinkSentry Ver. 1.0");
  EXPECT_EQ(combo->currentText(), "");
  EXPECT_EQ(Edit(Form1->ServerEdit)->text(), "");
  EXPECT_EQ(Edit(Form1->UserAddressEdit)->text(), "");
  EXPECT_EQ(Edit(Form1->UserNameEdit)->text(), "");
  EXPECT_EQ(Memo()->toPlainText(), "");
  // An empty memo must count as no lines, not as one empty line.
  EXPECT_EQ(Form1->BodyMemo->Lines()->Count(), 0);
  EXPECT_EQ(Form1->ProductComboBox->Text(), "");
  kvtest::SaveScreenshot(window_, "feedback_window.png");
}

// Covers both the tab order and the form's record of its active control.
TEST_F(FeedbackWindow, TabRunsThroughTheControlsInTheirOrder) {
  EXPECT_TRUE(Form1->ProductComboBox->Focused()) << "the first control has the focus";
  // The list begins with the second control, because the product box already has the focus, and
  // ends with the product box, so the wrap from the last control to the first is tested too.
  std::vector<TWinControl*> order = {
      Form1->ServerEdit, Form1->UserAddressEdit, Form1->UserNameEdit,   Form1->BodyMemo,
      Form1->SendBitBtn, Form1->CancelbitBtn,    Form1->ProductComboBox};
  for (TWinControl* next : order) {
    // The key goes to whatever has the focus at that moment, so after one wrong step the later
    // steps tend to fail as well; read the first failure.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(next->Focused()) << next->Name();
    EXPECT_EQ(Form1->ActiveControl(), next) << next->Name();
  }
}

// The four inputs stand in the order in which the program asks for them. They are typed as UTF-8,
// and an empty string leaves the control empty.
struct CheckCase {
  const char* name;
  const char* product;
  const char* server;
  const char* address;
  const char* user;
  const char* missing;  // the box's text, or nullptr when all four are present
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of the
// raw bytes of the structure.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

// Joins the window fixture with the parameter, so each case starts from a window of its own.
class FeedbackChecks : public FeedbackWindow, public ::testing::WithParamInterface<CheckCase> {};

// Types the four inputs, presses Send and then follows one of two branches: a box and nothing
// composed, or no box and a composed message.
TEST_P(FeedbackChecks, SendShowsTheBoxForTheFirstMissingInput) {
  const CheckCase& c = GetParam();
  kvtest::TypeText(ProductText(), QString::fromUtf8(c.product));
  kvtest::TypeText(Edit(Form1->ServerEdit), QString::fromUtf8(c.server));
  kvtest::TypeText(Edit(Form1->UserAddressEdit), QString::fromUtf8(c.address));
  kvtest::TypeText(Edit(Form1->UserNameEdit), QString::fromUtf8(c.user));
  // With all four present the report is composed and handed to the SMTP client; without the
  // Winsock library its send fails before any traffic, silently, as every failed send does.
  Form1->kvSMTP1->SetWinsockLoaded(false);
  std::vector<kvtest::SeenBox> seen;
  {
    // The list stays empty when no box is expected. The user must exist before the click, because
    // a modal box keeps ClickSend from returning until something answers it.
    std::vector<kvtest::ModalUser::Action> answers;
    if (c.missing != nullptr) answers.push_back(kvtest::RecordBoxAndPressEnter(seen));
    kvtest::ModalUser user(answers);
    ClickSend();
  }
  if (c.missing == nullptr) {
    EXPECT_TRUE(seen.empty());
    // For "My own product 3.0" the subject is "My own product 3.0 Feedback Report". It is set only
    // after all four checks, so it also proves that none of them stopped the press.
    EXPECT_EQ(std::string(Form1->kvMessage1->Subject), std::string(c.product) + " Feedback Report");
    EXPECT_EQ(Form1->kvSMTP1->Server, c.server);
    // A failed send must leave both buttons usable, or the user could neither try again nor leave.
    EXPECT_TRUE(Form1->SendBitBtn->Enabled());
    EXPECT_TRUE(Form1->CancelbitBtn->Enabled());
  } else {
    // The subject and the server are still empty, so the checks ran before anything was written to
    // the message or the client.
    EXPECT_EQ(std::string(Form1->kvMessage1->Subject), "") << "nothing is composed";
    EXPECT_EQ(Form1->kvSMTP1->Server, "");
    // Must be an ASSERT: with no box recorded, seen[0] below would read past the end.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Text.toStdString(), c.missing);
    EXPECT_EQ(seen[0].Title.toStdString(), kMissedCaption);
    EXPECT_EQ(seen[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(seen[0].Buttons, QMessageBox::Ok);
    EXPECT_FALSE(seen[0].HasParent) << "the box is owned by no window";
  }
  // What was typed stays in the controls for the next press.
  EXPECT_EQ(Form1->ProductComboBox->Text(), c.product);
  // The comparison is exact, so the blanks of BlanksAreInput must come back untrimmed.
  EXPECT_EQ(Form1->ServerEdit->Text(), c.server);
  EXPECT_EQ(Form1->UserAddressEdit->Text(), c.address);
  EXPECT_EQ(Form1->UserNameEdit->Text(), c.user);
  EXPECT_TRUE(window_->isVisible());
}

// Cases that lack several inputs fix the order: OnlyTheProduct lacks three and gets the server
// question. BlanksAreInput shows that only an empty text counts as missing. The last argument
// makes the case name the test's name, so names must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FeedbackChecks,
    ::testing::Values(CheckCase{"AllEmpty", "", "", "", "", "Please select a product...."},
                      CheckCase{"OnlyTheProduct", "TLinkSentry Ver. 1.0", "", "", "",
                                "Oh! What's your SMTP Server Name?"},
                      CheckCase{"NoServerNoAddress", "Pinwheel DLL Ver. 1.0", "", "", "Ada",
                                "Oh! What's your SMTP Server Name?"},
                      CheckCase{"NoAddress", "Pinwheel DLL Ver. 1.0", "mail.example.org", "", "Ada",
                                "Can you tell me what's your email address?"},
                      CheckCase{"NoName", "Pinwheel DLL Ver. 1.0", "mail.example.org:2525",
                                "ada@example.org", "", "Can you tell me what' s your name?"},
                      CheckCase{"OnlyTheProductMissing", "", "mail.example.org", "ada@example.org",
                                "Ada", "Please select a product...."},
                      CheckCase{"ATypedProductOfAnyName", "My own product 3.0", "mail.example.org",
                                "ada@example.org", "Ada", nullptr},
                      CheckCase{"BlanksAreInput", " ", "  ", "   ", "    ", nullptr},
                      CheckCase{"Utf8FromTheKeyboard", "Produkt \xC3\xBC\xE2\x9C\x93",
                                "mail.example.org", "j\xC3\xBCrgen@example.org",
                                "J\xC3\xBCrgen M\xC3\xBCller", nullptr}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// Nothing is selected at first, so one Down key picks entry 0 and a second picks entry 1.
TEST_F(FeedbackWindow, AProductPickedFromTheListPasses) {
  QTest::keyClick(kvtest::WidgetOf(Form1->ProductComboBox), Qt::Key_Down);
  EXPECT_EQ(Form1->ProductComboBox->Text(), "Lanthorn Component/DLL Ver. 2.1");
  EXPECT_EQ(Form1->ProductComboBox->ItemIndex(), 0);
  QTest::keyClick(kvtest::WidgetOf(Form1->ProductComboBox), Qt::Key_Down);
  EXPECT_EQ(Form1->ProductComboBox->Text(), "Pinwheel DLL Ver. 1.0");
  std::vector<kvtest::SeenBox> seen;
  {
    kvtest::ModalUser user({kvtest::RecordBoxAndPressEnter(seen)});
    ClickSend();
  }
  // The box now asks for the server, which shows that the picked product passed the first check.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Text.toStdString(), "Oh! What's your SMTP Server Name?");
}

// Guards against length limits and lost line breaks on the way from the widgets to the controls.
TEST_F(FeedbackWindow, TextsOfAnyLengthAreKept) {
  // A long paste into the memo and into an edit box, lines typed with Return, UTF-8 text.
  std::string line(1000, 'x');
  std::string pasted;
  // Every line ends with a break, so after the paste the cursor stands on an empty line with index
  // 1000, where the typing goes on.
  for (int i = 0; i < 1000; ++i) pasted += std::to_string(i) + " " + line + "\n";
  QApplication::clipboard()->setText(QString::fromStdString(pasted));
  Memo()->setFocus();
  QTest::keyClick(Memo(), Qt::Key_V, Qt::ControlModifier);
  // The literal is split because a hex escape takes in every hex digit that follows; unsplit, the
  // final "e" would join \x9F.
  kvtest::TypeText(Memo(), QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                             "e"));
  QTest::keyClick(Memo(), Qt::Key_Return);
  kvtest::TypeText(Memo(), "last");
  TStrings* lines = Form1->BodyMemo->Lines();
  // 1000 pasted lines, the typed word at index 1000 and "last" at index 1001 make 1002.
  ASSERT_EQ(lines->Count(), 1002);
  EXPECT_EQ(lines->Get(0), "0 " + line);
  EXPECT_EQ(lines->Get(999), "999 " + line);
  EXPECT_EQ(lines->Get(1000),
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  EXPECT_EQ(lines->Get(1001), "last");

  // A QLineEdit keeps 32767 characters unless its limit is raised, so 100000 would arrive cut with
  // the default setting.
  std::string long_name(100000, 'n');
  QApplication::clipboard()->setText(QString::fromStdString(long_name));
  QTest::keyClick(Edit(Form1->UserNameEdit), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Form1->UserNameEdit->Text(), long_name);
}

// Fills in the whole form for a screenshot, then empties one field to get a picture of the box as
// well.
TEST_F(FeedbackWindow, AFilledInReportLooksTidy) {
  QTest::keyClick(kvtest::WidgetOf(Form1->ProductComboBox), Qt::Key_Down);
  kvtest::TypeText(Edit(Form1->ServerEdit), "smtp.example.org:2525");
  kvtest::TypeText(Edit(Form1->UserAddressEdit), "ada@example.org");
  kvtest::TypeText(Edit(Form1->UserNameEdit), QString::fromUtf8("Ada L\xC3\xB6velace"));
  for (const char* line : {"Hello,", "", "the component works well, but the help file is missing",
                           "the chapter on events.", "", "Regards, Ada"}) {
    // Return follows each line, the empty ones too, so the text ends with a line break.
    kvtest::TypeText(Memo(), line);
    QTest::keyClick(Memo(), Qt::Key_Return);
  }
  // The final break ends the sixth line and does not start a seventh, so the count is 6 although
  // the cursor stands one line lower.
  EXPECT_EQ(Form1->BodyMemo->Lines()->Count(), 6);
  std::vector<kvtest::SeenBox> seen;
  {
    // The picture is taken before Enter is pressed, as the box closes with it.
    // RecordBoxAndPressEnter returns an action, which is then called with the box.
    kvtest::ModalUser user({[&](QWidget* box) {
      kvtest::SaveScreenshot(box, "missing_input_box.png");
      kvtest::RecordBoxAndPressEnter(seen)(box);
    }});
    // The program empties a box the user typed in: the widget shows it empty.
    Form1->UserNameEdit->SetText("");
    EXPECT_EQ(Edit(Form1->UserNameEdit)->text(), "");
    ClickSend();
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Text.toStdString(), "Can you tell me what' s your name?");
  // The name is typed again into the emptied box; an exact match shows that nothing of the old
  // text was left behind.
  kvtest::TypeText(Edit(Form1->UserNameEdit), QString::fromUtf8("Ada L\xC3\xB6velace"));
  EXPECT_EQ(Form1->UserNameEdit->Text(), "Ada L\xC3\xB6velace");
  kvtest::SaveScreenshot(window_, "feedback_window_filled.png");
}

// ---- start and end ---------------------------------------------------------------------------

// Runs the program as main does; `user` acts once the window is up. A program that does not
// end within a few seconds is told to, and the test fails.
int RunProgramWith(std::function<void()> user) {
  // Keeps `user` to a single run although the timer goes on ticking. It is set before the call,
  // because `user` may run an event loop in which the timer fires again.
  bool acted = false;
  QTimer poll;
  poll.setInterval(10);
  int polls = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // Form1 is null until the program creates it, so it is tested before it is used.
    if (!acted && Form1 != nullptr && Form1->Visible() && QtWidgetOf(Form1) != nullptr) {
      acted = true;
      user();
    } else if (++polls > 1000) {
      ADD_FAILURE() << "the program did not end";
      Application->Terminate();
    }
  });
  // Started before the program, since the call below returns only at its end; the ticks are
  // delivered by the program's own event loop. The captured locals outlive that loop.
  poll.start();
  return RunFeedbackProgram();
}

// Each test runs the program to its end and leaves a terminated application behind, so a fresh one
// is made before and after, for the tests here and for those that follow.
class FeedbackProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::StartQt();
    FreshApplication();
  }
  void TearDown() override { FreshApplication(); }
};

TEST_F(FeedbackProgram, CancelAndExitEndsTheLoopAndTheProgramReturnsZero) {
  // A QPointer turns null when its widget is deleted, so the last check proves that the Qt window
  // is gone too.
  QPointer<QWidget> window;
  int destroyed = 0;
  int result = RunProgramWith([&] {
    window = QtWidgetOf(Form1);
    // Hooked up while the window is still open; the counter shows that the form is destroyed
    // exactly once.
    Form1->OnDestroy = [&](TObject*) { ++destroyed; };
    QTest::mouseClick(QtWidgetOf(Form1->CancelbitBtn), Qt::LeftButton);
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(destroyed, 1) << "the window is destroyed with the application's forms";
  EXPECT_EQ(Form1, nullptr);
  EXPECT_EQ(Application->ComponentCount(), 0);
  EXPECT_TRUE(window.isNull());
}

// Closing the main window from outside must end the loop just as the Cancel button does.
TEST_F(FeedbackProgram, TheCloseBoxEndsTheProgramToo) {
  int result = RunProgramWith([] { QtWidgetOf(Form1)->close(); });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(Application->ComponentCount(), 0);
}

// A damaged form description makes the start fail, and that failure must end in one error box and
// a normal return.
TEST_F(FeedbackProgram, AnExceptionWhileTheWindowIsReadIsShownAndTheProgramReturnsZero) {
  std::optional<std::string> original = FindFormResource("TForm1");
  ASSERT_TRUE(original.has_value());
  std::string broken = *original;
  // Two letters change places, so the length of 12 stays the same and the reader meets a property
  // name it does not know.
  broken.replace(broken.find("ClientHeight"), 12, "ClientHieght");
  RegisterFormResource("TForm1", broken);
  std::vector<kvtest::SeenBox> seen;
  int result;
  {
    kvtest::ModalUser user({kvtest::RecordBoxAndPressEnter(seen)});
    // Called directly and not through RunProgramWith, which waits for a window that never comes up
    // here.
    result = RunFeedbackProgram();
  }
  // The description is put back before any ASSERT can leave the test, as later tests that create
  // the form would otherwise read the broken one.
  RegisterFormResource("TForm1", *original);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(seen.size(), 1u);
  // Only the misspelt name is looked for, so the rest of the message can change freely.
  EXPECT_NE(seen[0].Text.toStdString().find("ClientHieght"), std::string::npos)
      << seen[0].Text.toStdString();
  EXPECT_EQ(seen[0].Title.toStdString(), Application->Title);
  EXPECT_EQ(seen[0].Icon, QMessageBox::Critical);
  EXPECT_EQ(Form1, nullptr) << "the window was never made";
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_FALSE(window->isVisible() && window->windowTitle().startsWith("Kestrin"));
}

// Runs the feedback binary with the window-system variables of this process removed.
kvtest::ProcessResult RunWithout(const std::vector<std::string>& extra_env) {
  // QT_QPA_PLATFORM goes as well: inherited by the child, it could choose a platform that needs no
  // display and hide the failure under test.
  const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    // The value is copied before unsetenv, which may invalidate the pointer. A variable that was
    // unset is kept apart from one set to an empty text.
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name);
  }
  // The child starts while the variables are gone, so it sees only those named in extra_env.
  kvtest::ProcessResult result = kvtest::RunProcess({kvtest::BinPath("feedback")}, "", extra_env);
  // Restores only what was set before, so that the other tests in this process find their
  // environment unchanged.
  for (const auto& [name, value] : saved)
    if (value) setenv(name.c_str(), value->c_str(), 1);
  return result;
}

// Exit code 1 stands for no display named at all, while the next test expects 2 for a display that
// was named but failed to open.
TEST(FeedbackBinary, WithoutADisplayItSaysSoInOneLineAndFails) {
  kvtest::ProcessResult result = RunWithout({});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Stdout, "");
  EXPECT_EQ(result.Stderr,
            "feedback: no display to show the window on: DISPLAY is not set "
            "(QT_QPA_PLATFORM=offscreen runs without a screen)\n");
}

// The message is compared whole, so any extra line on the error output fails the test too.
TEST(FeedbackBinary, ADisplayThatCannotBeOpenedIsOneLineNotACrash) {
  kvtest::ProcessResult result = RunWithout({"DISPLAY=:97"});
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(result.Stdout, "");
  EXPECT_EQ(result.Stderr,
            "feedback: cannot open the window system: could not connect to display :97\n");
}

TEST_F(FeedbackWindow, ADisabledButtonIsGreyedOut) {
  // The bold button font carries a colour for enabled text only; disabled text stays grey.
  QWidget* send = kvtest::WidgetOf(Form1->SendBitBtn);
  // Disabled through the control and read back from the widget, so the passing on of the state is
  // tested with the colour.
  Form1->SendBitBtn->SetEnabled(false);
  EXPECT_FALSE(send->isEnabled());
  QPalette palette = send->palette();
  // Two checks are needed: disabled text must differ from enabled text, and it must equal the
  // application's own grey for this kind of widget.
  EXPECT_NE(palette.color(QPalette::Disabled, QPalette::ButtonText),
            palette.color(QPalette::Active, QPalette::ButtonText));
  EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::ButtonText),
            QApplication::palette(send).color(QPalette::Disabled, QPalette::ButtonText));
  Form1->SendBitBtn->SetEnabled(true);
  EXPECT_TRUE(send->isEnabled());
}

}  // namespace

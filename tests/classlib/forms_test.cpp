// The forms model on the headless backend: reading a form from its description, parents,
// fonts, tab order, modal runs with the dialog keys and the close box, memo lines, combo
// items, and the message dialog.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "classlib/application.h"
#include "classlib/dialogs.h"
#include "classlib/filer.h"
#include "classlib/forms.h"
#include "classlib/headless.h"
#include "classlib/messages.h"
#include "classlib/stdctrls.h"
#include "classlib/typinfo.h"

using namespace kvcl;
using namespace kvwin;

namespace {

// A small dialog of the kind the programs build: two edit boxes, a list, a memo, OK and
// Cancel, a bevel, events bound by method name.
class TSampleDialog : public TForm {
 public:
  // The description is read here and not in the base constructor because the null initialisers of
  // the fields below run after the base is built and would wipe out pointers bound earlier.
  explicit TSampleDialog(TComponent* AOwner) : TForm(AOwner) {
    InitInheritedComponent("TSampleDialog");
  }
  // OnDestroy must run while this class still exists: its handler uses members that are gone by
  // the time the base destructor runs.
  ~TSampleDialog() override { DoDestroy(); }

  void FormCreate(TObject*) { ++created; }
  // Counts into a variable of the test, since the dialog can't be asked once it is gone. With no
  // variable set it does nothing.
  void FormDestroy(TObject*) {
    if (destroyed != nullptr) ++*destroyed;
  }
  // Copies the text at the moment of the click, so a test can tell afterwards whether the handler
  // ran and what it saw.
  void OKButtonClick(TObject*) { ok_text = NameEdit->Text(); }

  // These pointers are filled by name while the description is read. They don't own the controls;
  // the form does.
  TLabel* Label1 = nullptr;
  TEdit* NameEdit = nullptr;
  TEdit* AddressEdit = nullptr;
  TComboBox* KindCombo = nullptr;
  TMemo* NotesMemo = nullptr;
  TButton* OKButton = nullptr;
  TButton* CancelButton = nullptr;
  TBevel* Bevel1 = nullptr;
  int created = 0;
  int* destroyed = nullptr;
  std::string ok_text;
};

// The strings are matched with the description: field names with component names, method names
// with the values of events such as OnClick. Renaming one side alone breaks the binding. The
// second template argument names the parent class.
const TClassInfo& kSampleDialogClass = PublishClass<TSampleDialog, TForm>("TSampleDialog")
                                           .Field("Label1", &TSampleDialog::Label1)
                                           .Field("NameEdit", &TSampleDialog::NameEdit)
                                           .Field("AddressEdit", &TSampleDialog::AddressEdit)
                                           .Field("KindCombo", &TSampleDialog::KindCombo)
                                           .Field("NotesMemo", &TSampleDialog::NotesMemo)
                                           .Field("OKButton", &TSampleDialog::OKButton)
                                           .Field("CancelButton", &TSampleDialog::CancelButton)
                                           .Field("Bevel1", &TSampleDialog::Bevel1)
                                           .Method("FormCreate", &TSampleDialog::FormCreate)
                                           .Method("FormDestroy", &TSampleDialog::FormDestroy)
                                           .Method("OKButtonClick", &TSampleDialog::OKButtonClick);

// The tests rely on details here: AddressEdit comes before NameEdit but has the higher TabOrder,
// Label1 alone has ParentFont off, OKButton is the default button and CancelButton the cancel
// button.
const char* const kSampleDialogText = R"(object SampleDialog: TSampleDialog
  Left = 307
  Top = 162
  BorderIcons = [biSystemMenu]
  BorderStyle = bsDialog
  Caption = 'Sample'
  ClientHeight = 200
  ClientWidth = 240
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OnCreate = FormCreate
  OnDestroy = FormDestroy
  object Bevel1: TBevel
    Left = 8
    Top = 8
    Width = 225
    Height = 73
    Shape = bsFrame
  end
  object Label1: TLabel
    Left = 16
    Top = 20
    Width = 28
    Height = 13
    Caption = 'Name'
    Font.Height = -16
    Font.Name = 'MS Sans Serif'
    Font.Style = [fsBold, fsUnderline]
    ParentFont = False
  end
  object AddressEdit: TEdit
    Left = 64
    Top = 48
    Width = 161
    Height = 21
    TabOrder = 1
    Text = 'AddressEdit'
  end
  object NameEdit: TEdit
    Left = 64
    Top = 16
    Width = 161
    Height = 21
    TabOrder = 0
    Text = 'NameEdit'
  end
  object KindCombo: TComboBox
    Left = 64
    Top = 90
    Width = 161
    Height = 21
    ItemHeight = 13
    Items.Strings = (
      'first'
      'second')
    TabOrder = 2
    Text = 'KindCombo'
  end
  object NotesMemo: TMemo
    Left = 8
    Top = 120
    Width = 225
    Height = 40
    Lines.Strings = (
      'NotesMemo')
    ScrollBars = ssBoth
    TabOrder = 3
  end
  object OKButton: TButton
    Left = 64
    Top = 168
    Width = 75
    Height = 25
    Caption = 'OK'
    Default = True
    ModalResult = 1
    TabOrder = 4
    OnClick = OKButtonClick
  end
  object CancelButton: TButton
    Left = 152
    Top = 168
    Width = 75
    Height = 25
    Cancel = True
    Caption = 'Cancel'
    ModalResult = 2
    TabOrder = 5
  end
end
)";

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before a dialog is built, as the constructor looks its description up by this
    // class name.
    RegisterFormResource("TSampleDialog", kSampleDialogText);
    backend_ = &InstallHeadlessBackend();
  }
  void TearDown() override {
    UnregisterFormResource("TSampleDialog");
    // Handlers set by a test capture its local variables by reference and must not be called after
    // it, so the backend is installed anew.
    InstallHeadlessBackend();
  }
  THeadlessBackend* backend_ = nullptr;
};

TEST_F(FormsTest, ReadsTheFormWithItsControlsPropertiesAndEvents) {
  TSampleDialog dialog(nullptr);
  // OnCreate has already run by the time the constructor returns, and once only.
  EXPECT_EQ(dialog.created, 1);
  EXPECT_EQ(dialog.Caption(), "Sample");
  EXPECT_EQ(dialog.Left(), 307);
  EXPECT_EQ(dialog.Top(), 162);
  EXPECT_EQ(dialog.ClientWidth(), 240);
  EXPECT_EQ(dialog.ClientHeight(), 200);
  EXPECT_EQ(dialog.BorderStyle(), bsDialog);
  // A set of icons is kept as a bit mask, and the description lists a single one.
  EXPECT_EQ(dialog.BorderIcons(), BorderIconBit(biSystemMenu));
  EXPECT_FALSE(dialog.Visible());

  ASSERT_NE(dialog.NameEdit, nullptr);
  ASSERT_NE(dialog.Bevel1, nullptr);
  // The label, the bevel, two edit boxes, the combo box, the memo and two buttons.
  EXPECT_EQ(dialog.ControlCount(), 8);
  EXPECT_EQ(dialog.NameEdit->Parent(), &dialog);
  EXPECT_EQ(dialog.NameEdit->Owner(), &dialog);
  EXPECT_EQ(dialog.NameEdit->Text(), "NameEdit");
  EXPECT_EQ(dialog.Bevel1->Shape(), bsFrame);
  EXPECT_EQ(dialog.KindCombo->Items()->Count(), 2);
  EXPECT_EQ(dialog.KindCombo->Items()->Get(1), "second");
  EXPECT_EQ(dialog.KindCombo->ItemHeight(), 13);
  EXPECT_EQ(dialog.NotesMemo->ScrollBars(), ssBoth);
  EXPECT_EQ(dialog.NotesMemo->Lines()->Get(0), "NotesMemo");
  EXPECT_TRUE(dialog.OKButton->Default());
  EXPECT_EQ(dialog.OKButton->ModalResult(), mrOk);
  EXPECT_TRUE(dialog.CancelButton->Cancel());
  // The event still knows the method name it was bound with, which is what lets the form be
  // written back as text.
  EXPECT_EQ(MethodName(dialog.OKButton->OnClick), "OKButtonClick");
}

TEST_F(FormsTest, TabOrderFollowsTheStoredNumbersNotTheOrderRead) {
  TSampleDialog dialog(nullptr);
  std::vector<TWinControl*> expected = {dialog.NameEdit,  dialog.AddressEdit, dialog.KindCombo,
                                        dialog.NotesMemo, dialog.OKButton,    dialog.CancelButton};
  // Six entries, not eight: the label and the bevel can't take the focus and have no place in the
  // tab order.
  EXPECT_EQ(dialog.TabList(), expected);
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(expected[i]->TabOrder(), static_cast<int>(i));

  // Moving one control renumbers the others, as the class library does.
  dialog.CancelButton->SetTabOrder(0);
  // It moved from 5 to 0, so those in front of it each go up by one: NameEdit from 0 to 1,
  // OKButton from 4 to 5. The numbers stay without gaps.
  EXPECT_EQ(dialog.CancelButton->TabOrder(), 0);
  EXPECT_EQ(dialog.NameEdit->TabOrder(), 1);
  EXPECT_EQ(dialog.OKButton->TabOrder(), 5);
}

TEST_F(FormsTest, TabMovesThroughUsableControlsAndWraps) {
  TSampleDialog dialog(nullptr);
  dialog.Show();
  EXPECT_EQ(dialog.ActiveControl(), dialog.NameEdit);  // the first in tab order
  // AddressEdit is next after NameEdit, so once disabled it must be skipped and Tab lands on
  // KindCombo.
  dialog.AddressEdit->SetEnabled(false);
  dialog.DialogKey(VK_TAB);
  EXPECT_EQ(dialog.ActiveControl(), dialog.KindCombo);
  dialog.SetActiveControl(dialog.CancelButton);
  dialog.DialogKey(VK_TAB);
  EXPECT_EQ(dialog.ActiveControl(), dialog.NameEdit);
  // Going back from the first control wraps to the last, the mirror of the step before.
  dialog.DialogKey(VK_TAB, /*shift=*/true);
  EXPECT_EQ(dialog.ActiveControl(), dialog.CancelButton);
}

TEST_F(FormsTest, ControlsTakeTheFormFontUnlessTheyHaveTheirOwn) {
  TSampleDialog dialog(nullptr);
  EXPECT_TRUE(dialog.NameEdit->ParentFont());
  EXPECT_EQ(dialog.NameEdit->Font()->Height(), -11);
  EXPECT_FALSE(dialog.Label1->ParentFont());
  EXPECT_EQ(dialog.Label1->Font()->Height(), -16);
  EXPECT_TRUE(dialog.Label1->Font()->HasStyle(fsBold));
  EXPECT_TRUE(dialog.Label1->Font()->HasStyle(fsUnderline));

  // A change to the form's font reaches the controls whose ParentFont is on; the label keeps its
  // -16.
  dialog.Font()->SetHeight(-13);
  EXPECT_EQ(dialog.NameEdit->Font()->Height(), -13);
  EXPECT_EQ(dialog.Label1->Font()->Height(), -16);
  // Setting a font of its own ends the inheritance.
  dialog.AddressEdit->Font()->SetName("Courier New");
  dialog.Font()->SetHeight(-15);
  EXPECT_FALSE(dialog.AddressEdit->ParentFont());
  // Changing the name alone kept the rest of the font as inherited at that moment, height -13. The
  // form's later change to -15 no longer reaches it.
  EXPECT_EQ(dialog.AddressEdit->Font()->Height(), -13);
}

// One way for the user to end the dialog: what is done while it is open, the result ShowModal must
// return, and whether OKButtonClick should have run.
struct ModalCase {
  const char* name;
  std::function<void(TSampleDialog&)> user;
  TModalResult expected;
  bool ok_handler_ran;
};

// GoogleTest calls this to show a parameter in its messages instead of dumping the bytes. It must
// be in the namespace of ModalCase to be found.
void PrintTo(const ModalCase& c, std::ostream* os) {
  *os << c.name;
}

class FormsModalTest : public FormsTest, public ::testing::WithParamInterface<ModalCase> {};

TEST_P(FormsModalTest, TheUserEndsTheModalRun) {
  const ModalCase& c = GetParam();
  TSampleDialog dialog(nullptr);
  // Plays the user: the backend calls this from inside ShowModal, so the references to dialog and
  // c are still valid.
  backend_->OnShowModal = [&](TForm& form) {
    // In a lambda this leaves only the lambda, not the test.
    ASSERT_EQ(&form, &dialog);
    EXPECT_TRUE(form.Visible());
    EXPECT_TRUE(form.Modal());
    // Replaces the text from the description before the user acts, so "typed" in ok_text shows
    // that the click handler ran during this run.
    dialog.NameEdit->SetText("typed");
    c.user(dialog);
  };
  EXPECT_EQ(dialog.ShowModal(), c.expected);
  EXPECT_EQ(dialog.ModalResult(), c.expected);
  EXPECT_FALSE(dialog.Visible());
  EXPECT_FALSE(dialog.Modal());
  EXPECT_EQ(dialog.ok_text, c.ok_handler_ran ? "typed" : "");
}

// The name of each case becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores. In NobodyAnswers the handler does nothing, and the run must still end
// with mrCancel instead of waiting forever.
INSTANTIATE_TEST_SUITE_P(
    Keys, FormsModalTest,
    ::testing::Values(
        ModalCase{"OKClicked", [](TSampleDialog& d) { d.OKButton->Click(); }, mrOk, true},
        ModalCase{"EnterInAnEditBox",
                  [](TSampleDialog& d) {
                    // An edit box doesn't use Enter itself, so the key goes to the default button,
                    // OK.
                    d.AddressEdit->SetFocus();
                    EXPECT_TRUE(d.DialogKey(VK_RETURN));
                  },
                  mrOk, true},
        ModalCase{"EnterOnTheFocusedCancelButton",
                  [](TSampleDialog& d) {
                    // A focused button takes Enter ahead of the default button, so this gives
                    // mrCancel and the OK handler doesn't run.
                    d.CancelButton->SetFocus();
                    d.DialogKey(VK_RETURN);
                  },
                  mrCancel, false},
        ModalCase{"Escape", [](TSampleDialog& d) { EXPECT_TRUE(d.DialogKey(VK_ESCAPE)); }, mrCancel,
                  false},
        ModalCase{"CloseBox", [](TSampleDialog& d) { d.Close(); }, mrCancel, false},
        ModalCase{"NobodyAnswers", [](TSampleDialog&) {}, mrCancel, false},
        ModalCase{"ADisabledDefaultButtonIsNotPressed",
                  [](TSampleDialog& d) {
                    d.OKButton->SetEnabled(false);
                    // False means that the key was not used. The form is still open, so the case
                    // has to end the run itself with a click on Cancel.
                    EXPECT_FALSE(d.DialogKey(VK_RETURN));
                    d.CancelButton->Click();
                  },
                  mrCancel, false}),
    [](const ::testing::TestParamInfo<ModalCase>& info) { return std::string(info.param.name); });

TEST_F(FormsTest, OnCloseQueryCanKeepAModalFormOpen) {
  TSampleDialog dialog(nullptr);
  int asked = 0;
  // The first question gives 1 > 1, false, and the form stays open; the second gives 2 > 1 and
  // lets it close.
  dialog.OnCloseQuery = [&](TObject*, bool& can_close) { can_close = ++asked > 1; };
  // The user presses Escape twice: the second press comes as a message the loop dispatches.
  HWND later = AllocateHWnd([&](TMessage&) { dialog.DialogKey(VK_ESCAPE); });
  backend_->OnShowModal = [&](TForm&) {
    dialog.DialogKey(VK_ESCAPE);
    // Posting only queues the message. It is delivered after this handler has returned, so the
    // second Escape reaches a form that has already refused to close once.
    PostMessage(later, WM_USER, 0, 0);
  };
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
  EXPECT_EQ(asked, 2);
  // The window's handler refers to the dialog, so it is removed before the dialog is destroyed at
  // the end of the test.
  DeallocateHWnd(later);
}

TEST_F(FormsTest, OnDestroyRunsOnceBeforeTheControlsGo) {
  int destroyed = 0;
  {
    auto dialog = std::make_unique<TSampleDialog>(nullptr);
    dialog->destroyed = &destroyed;
    // Takes the place of the FormDestroy binding from the description. Both would count into the
    // same variable, so a total of 1 shows that this handler ran once and the old one not at all.
    dialog->OnDestroy = [&](TObject*) {
      ++destroyed;
      EXPECT_EQ(dialog->NameEdit->Text(), "NameEdit");
    };
  }
  EXPECT_EQ(destroyed, 1);
}

TEST_F(FormsTest, AMissingOrBrokenDescriptionFailsTheConstructor) {
  UnregisterFormResource("TSampleDialog");
  // When the constructor throws, this class's destructor doesn't run, so DoDestroy isn't reached
  // for a dialog that was never complete.
  EXPECT_THROW(TSampleDialog(nullptr), EResNotFound);

  RegisterFormResource("TSampleDialog", "object SampleDialog: TSampleDialog\n  Caption = \n");
  EXPECT_THROW(TSampleDialog(nullptr), EFilerError);
  std::string broken = kSampleDialogText;
  // The first "TBevel" is the class name in the line of Bevel1, and 6 is its length. The rest of
  // the description stays valid, so it is the class lookup that fails.
  broken.replace(broken.find("TBevel"), 6, "TNoSuchControl");
  RegisterFormResource("TSampleDialog", broken);
  EXPECT_THROW(TSampleDialog(nullptr), EClassNotFound);
}

TEST_F(FormsTest, WritingTheFormGivesADescriptionThatReadsTheSame) {
  TSampleDialog dialog(nullptr);
  std::string text = WriteComponentText(&dialog);
  // Replaces the description under the same name, so the next dialog is built from what the first
  // one wrote.
  RegisterFormResource("TSampleDialog", text);
  TSampleDialog again(nullptr);
  EXPECT_EQ(WriteComponentText(&again), text);
  EXPECT_EQ(again.Label1->Font()->Style(), FontStyleBit(fsBold) | FontStyleBit(fsUnderline));
  EXPECT_EQ(again.TabList().front(), again.NameEdit);
  EXPECT_NE(text.find("BorderStyle = bsDialog"), std::string::npos);
  // Only the form and the label with a font of its own store one.
  size_t fonts = 0;
  // Each search starts one character past the last match, or it would find the same place forever.
  for (size_t at = text.find("Font.Height"); at != std::string::npos;
       at = text.find("Font.Height", at + 1))
    ++fonts;
  // The form stores -11 and Label1 -16. Controls that follow the parent's font write none,
  // otherwise they would stop following it once read back.
  EXPECT_EQ(fonts, 2u);
}

TEST(MemoLines, TextSplitsAsATextBoxHoldsIt) {
  TMemo memo(nullptr);
  // A line break ends a line and does not start another: "a\r\n" is one line, "a\r\n\r\n" has a
  // second, empty one, and "\r\n" alone is one empty line. CR, LF and CR LF each count as one
  // break.
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\n\r\n", {"a", ""}},
      {"a\nb\rc\r\nd", {"a", "b", "c", "d"}},
      {"\r\n", {""}},
  };
  for (const Case& c : cases) {
    memo.SetText(c.text);
    std::vector<std::string> lines;
    for (int i = 0; i < memo.Lines()->Count(); ++i) lines.push_back(memo.Lines()->Get(i));
    EXPECT_EQ(lines, c.lines) << c.text;
  }
  // Unlike a string list's text, a memo's goes on after a NUL.
  memo.SetText(std::string("a\0b\nc", 5));
  ASSERT_EQ(memo.Lines()->Count(), 2);
  EXPECT_EQ(memo.Lines()->Get(0), std::string("a\0b", 3));
  EXPECT_EQ(memo.Lines()->Get(1), "c");
  memo.SetText("one\r\ntwo");
  EXPECT_EQ(memo.Text(), "one\r\ntwo");
  // The same lines with LF between them, where Text() uses CR LF.
  EXPECT_EQ(memo.DisplayText(), "one\ntwo");
  memo.Lines()->Put(0, "x\r\ny");
  EXPECT_EQ(memo.Lines()->Count(), 3);
  memo.Lines()->Clear();
  EXPECT_EQ(memo.Lines()->Count(), 0);
  EXPECT_EQ(memo.Text(), "");
}

TEST(MemoLines, KeepAnyBytesAndLongLines) {
  TMemo memo(nullptr);
  // FF and FE can't occur in valid UTF-8, so the lines must be kept as bytes without conversion.
  // The second line is 1,048,576 characters long.
  std::string bytes = "caf\xC3\xA9 \xFF\xFE raw";
  std::string long_line(1 << 20, 'x');
  TStringList source{bytes, long_line};
  memo.SetLines(&source);
  ASSERT_EQ(memo.Lines()->Count(), 2);
  EXPECT_EQ(memo.Lines()->Get(0), bytes);
  EXPECT_EQ(memo.Lines()->Get(1), long_line);
  TStringList copy;
  copy.Assign(memo.Lines());
  EXPECT_EQ(copy.Get(0), bytes);
}

TEST(ComboBox, ItemIndexIsTheItemEqualToTheText) {
  TComboBox combo(nullptr);
  combo.Items()->Add("Alpha");
  combo.Items()->Add("Beta");
  // The text is empty and equals no item. The index is worked out from the text, not stored, so
  // typing can change it as well.
  EXPECT_EQ(combo.ItemIndex(), -1);
  combo.SetItemIndex(1);
  EXPECT_EQ(combo.Text(), "Beta");
  EXPECT_EQ(combo.ItemIndex(), 1);
  combo.SetText("typed product");
  EXPECT_EQ(combo.ItemIndex(), -1);
  combo.SetText("beta");  // compared as typed
  EXPECT_EQ(combo.ItemIndex(), -1);
  // With two items the highest index is 1. An index past the end raises instead of clearing the
  // selection.
  EXPECT_THROW(combo.SetItemIndex(2), EListError);
}

TEST(Labels, KeepTheirSizeWithoutABackendThatMeasures) {
  TLabel label(nullptr);
  label.SetBounds(8, 48, 73, 20);
  label.SetCaption("A much longer caption than before");
  // The caption no longer fits, but with nothing to measure text the width set by SetBounds stays.
  EXPECT_EQ(label.Width(), 73);
}

TEST(MessageDialog, TheRequestCarriesCaptionButtonsAndKeys) {
  struct Case {
    TMsgDlgType type;
    TMsgDlgButtons buttons;
    std::string caption;
    std::vector<TMsgDlgBtn> shown;
    TMsgDlgBtn enter, escape;
  } cases[] = {
      {mtError, MsgDlgButton(mbOK), "Error", {mbOK}, mbOK, mbOK},
      {mtWarning, mbOKCancel, "Warning", {mbOK, mbCancel}, mbOK, mbCancel},
      {mtConfirmation, mbYesNoCancel, "Confirm", {mbYes, mbNo, mbCancel}, mbYes, mbCancel},
      {mtInformation,
       MsgDlgButton(mbYes) | MsgDlgButton(mbNo),
       "Information",
       {mbYes, mbNo},
       mbYes,
       mbNo},
      {mtInformation,
       mbAbortRetryIgnore,
       "Information",
       {mbAbort, mbRetry, mbIgnore},
       mbAbort,
       mbIgnore},
      {mtError, 0, "Error", {mbOK}, mbOK, mbOK},
  };
  for (const Case& c : cases) {
    // In each of these cases Enter takes the first button shown and Escape the last, so Yes and No
    // without Cancel make Escape mean No. A mask of 0 still gives an OK button, so the dialog can
    // be answered.
    TMessageDialogRequest request = MakeMessageDialog("text", c.type, c.buttons);
    EXPECT_EQ(request.Caption, c.caption);
    EXPECT_EQ(request.Buttons, c.shown);
    EXPECT_EQ(request.DefaultButton, c.enter);
    EXPECT_EQ(request.CancelButton, c.escape);
  }
}

TEST(MessageDialog, TheHeadlessResponderAnswersAndEveryDialogIsRecorded) {
  THeadlessBackend& backend = InstallHeadlessBackend();
  // Answers with the button that Escape stands for: OK when it is the only one, Cancel in the
  // question with three buttons.
  backend.OnMessageDialog = [](const TMessageDialogRequest& r) {
    return MsgDlgButtonResult(r.CancelButton);
  };
  EXPECT_EQ(MessageDlg("Invalid service name", mtError, MsgDlgButton(mbOK), 0), mrOk);
  EXPECT_EQ(MessageDlg("Sure?", mtConfirmation, mbYesNoCancel, 0), mrCancel);
  ASSERT_EQ(backend.Dialogs.size(), 2u);
  EXPECT_EQ(backend.Dialogs[0].Text, "Invalid service name");
  EXPECT_EQ(backend.Dialogs[0].Type, mtError);
  // With no responder the default button is the answer, OK here although Cancel is offered, and
  // the text goes to stderr after the caption.
  backend.OnMessageDialog = nullptr;
  // Must come before the call, as only output written from here on is caught.
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageDlg("No one here", mtWarning, mbOKCancel, 0), mrOk);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: No one here\n");
  InstallHeadlessBackend();
}

}  // namespace

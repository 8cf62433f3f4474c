// Reading and writing whole form descriptions: the round trip text → binary → components →
// binary, what reading builds (owners, names, parents, values, references, events, fields)
// and when Loaded comes.
#include <gtest/gtest.h>

#include <algorithm>

#include "classlib/filer.h"
#include "filer_testclasses.h"

using namespace kvcl;

using namespace filertest;

namespace {

// Takes one valid form description through the text, binary and component forms and checks that
// nothing is lost on the way. Reading creates the components under a root, sets their values,
// resolves references, binds events and published fields, and calls Loaded last; the tests look at
// the result of these steps and at their order. Further tests build forms by hand to see what the
// writer leaves out. Reading itself adds Loaded entries to the shared Log, so a test that wants
// only event calls clears it after the read.
class FilerForm : public FilerFixture {};

// A missing name and a component of another class both end as null, since dynamic_cast passes null
// through. EXPECT_NE only records the failure, so a caller that must stop there adds its own
// ASSERT_NE.
template <class T>
T* Child(TComponent* root, const std::string& name) {
  T* typed = dynamic_cast<T*>(root->FindComponent(name));
  EXPECT_NE(typed, nullptr) << name;
  return typed;
}

TEST_F(FilerForm, TextBinaryObjectsBinaryGiveTheSameBytes) {
  std::string text = MailFormText();
  std::string binary = ObjectTextToBinary(text);
  ASSERT_EQ(binary.substr(0, 4), "TPF0");

  std::unique_ptr<TComponent> form = CreateComponentFromBinary(binary);
  // Equal bytes need a sample text that is already as the writer would put it, with properties in
  // the writer's order and no value that it would leave out.
  EXPECT_EQ(WriteComponentBinary(form.get()), binary);
  // And the text written back is the text read.
  EXPECT_EQ(ObjectBinaryToText(binary), text);
  EXPECT_EQ(WriteComponentText(form.get()), text);
}

TEST_F(FilerForm, ReadingBuildsOwnedNamedComponentsWithTheirValues) {
  std::unique_ptr<TComponent> root = CreateComponentFromText(MailFormText());
  // The unique_ptr keeps ownership; form is only a typed view of the same object and must not be
  // deleted.
  auto* form = dynamic_cast<TTestForm*>(root.get());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Name(), "MailForm");
  EXPECT_EQ(form->Left, 300);
  EXPECT_EQ(form->Caption, "Feedback 'test' form");
  EXPECT_EQ(form->Font.Height, -11);
  EXPECT_EQ(form->Font.Name, "MS Sans Serif");
  EXPECT_EQ(form->Position, poScreenCenter);
  // Label1 stands inside Panel1 and is counted too: kvMessage1, kvSMTP1, Panel1, Label1,
  // ProductComboBox and SendBitBtn make 6.
  ASSERT_EQ(form->ComponentCount(), 6);
  for (int i = 0; i < form->ComponentCount(); ++i) EXPECT_EQ(form->Components(i)->Owner(), form);

  auto* message = Child<TTestMessage>(form, "kvMessage1");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->Sender.Name, "Jane Doe");
  EXPECT_EQ(message->Sender.Address, "jane@example.org");
  EXPECT_EQ(message->Subject.str(),
            "Line one\r\nline two, and a long continuation that goes past sixty-four characters");
  EXPECT_EQ(message->Priority, ptHigh);
  EXPECT_EQ(message->Body.Lines(), (std::vector<std::string>{"first line", "", "third line"}));
  ASSERT_EQ(message->Recipients.Count(), 2);
  EXPECT_EQ(message->Recipients.Items(0)->Name, "Feedback");
  EXPECT_EQ(message->Recipients.Items(0)->Address, "feedback@example.com");
  EXPECT_EQ(message->Recipients.Items(1)->Name, "");
  EXPECT_EQ(message->Recipients.Items(1)->Address, "jane@example.org");
  // The length is given because the data begins with a zero byte; without it the string would end
  // there and be empty.
  EXPECT_EQ(message->Logo, std::string("\x00\x01\x02\x03\xFF", 5));

  auto* client = Child<TTestClient>(form, "kvSMTP1");
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->WinsockLoaded());
  EXPECT_EQ(client->TimeOut, 30);
  EXPECT_EQ(client->DefaultPort, 25);
  // Compares addresses: the reference must be the very message the form owns, not another with
  // equal values.
  EXPECT_EQ(client->MailMessage(), message);

  // Nested objects are parented to the object they stand in; the root owns them all.
  auto* panel = Child<TTestPanel>(form, "Panel1");
  auto* label = Child<TTestControl>(form, "Label1");
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(panel->Parent(), form);
  EXPECT_EQ(label->Parent(), panel);
  EXPECT_EQ(label->Owner(), form);
  EXPECT_EQ(label->Font.Height, -16);
  EXPECT_EQ(label->Font.Style,
            (TSet<TTestFontStyle>{TTestFontStyle::fsBold, TTestFontStyle::fsUnderline}));

  // Published fields are bound to the components of their names.
  EXPECT_EQ(form->ProductComboBox, form->FindComponent("ProductComboBox"));
  EXPECT_EQ(form->ProductComboBox->Items.Lines(),
            (std::vector<std::string>{"Lanthorn Component/DLL Ver. 2.1", "Pinwheel DLL Ver. 1.0",
                                      "TLinkSentry Ver. 1.0"}));
  EXPECT_EQ(form->SendBitBtn, form->FindComponent("SendBitBtn"));
  EXPECT_EQ(form->kvMessage1, message);
}

TEST_F(FilerForm, EventsCallTheRootsMethodsAndAreStoredByName) {
  std::unique_ptr<TComponent> root = CreateComponentFromText(MailFormText());
  auto* form = dynamic_cast<TTestForm*>(root.get());
  auto* client = Child<TTestClient>(form, "kvSMTP1");
  ASSERT_TRUE(client->OnMailSent);
  ASSERT_TRUE(form->SendBitBtn->OnClick);
  EXPECT_EQ(MethodName(client->OnMailSent), "kvSMTP1MailSent");
  // Drops the Loaded entries of the read, so that the comparison below sees only the three event
  // calls.
  Log().clear();
  client->OnMailSent(client);
  form->SendBitBtn->OnClick(form->SendBitBtn);
  form->OnCreate(form);
  EXPECT_EQ(Log(), (std::vector<std::string>{"kvSMTP1MailSent kvSMTP1",
                                             "SendBitBtnClick SendBitBtn", "FormCreate"}));
  // An event assigned some other way is not a method of the form: it is not stored.
  form->SendBitBtn->OnClick = [](TObject*) {};
  EXPECT_EQ(WriteComponentText(form).find("OnClick"), std::string::npos);
}

TEST_F(FilerForm, LoadedComesOnceEachAfterEveryReferenceIsResolved) {
  std::unique_ptr<TComponent> root = CreateComponentFromText(MailFormText());
  auto* form = dynamic_cast<TTestForm*>(root.get());
  auto* client = Child<TTestClient>(form, "kvSMTP1");
  auto* message = Child<TTestMessage>(form, "kvMessage1");
  // The reference was set after the whole form was read, while csLoading was still on...
  EXPECT_TRUE(client->ReferenceSetWhileLoading);
  // ...and was in place, with the event, when Loaded came.
  EXPECT_TRUE(client->ResolvedAtLoaded);
  EXPECT_EQ(client->LoadedCalls, 1);
  EXPECT_EQ(message->LoadedCalls, 1);
  EXPECT_EQ(form->LoadedCalls, 1);
  // The root comes first, then the components in the order of the text, with Label1 directly after
  // the Panel1 that holds it.
  EXPECT_EQ(Log(), (std::vector<std::string>{"Loaded MailForm", "Loaded kvMessage1",
                                             "Loaded kvSMTP1", "Loaded Panel1", "Loaded Label1",
                                             "Loaded ProductComboBox", "Loaded SendBitBtn"}));
  for (int i = 0; i < form->ComponentCount(); ++i)
    EXPECT_EQ(form->Components(i)->ComponentState() & (csLoading | csReading), 0u);
  EXPECT_EQ(form->ComponentState() & (csLoading | csReading), 0u);
}

// Here the object being constructed is itself the root, so its fields and events are already bound
// when the constructor returns, and Loaded has come once.
TEST_F(FilerForm, AFormReadsItsOwnDescriptionInItsConstructor) {
  TTestForm form(nullptr, MailFormText());
  EXPECT_EQ(form.Name(), "MailForm");
  EXPECT_EQ(form.ComponentCount(), 6);
  ASSERT_NE(form.kvMessage1, nullptr);
  EXPECT_EQ(form.kvMessage1->Sender.Name, "Jane Doe");
  EXPECT_EQ(form.LoadedCalls, 1);
  ASSERT_TRUE(form.OnCreate);
  EXPECT_EQ(MethodName(form.OnCreate), "FormCreate");
}

TEST_F(FilerForm, OnlyValuesOtherThanTheDefaultsAreWritten) {
  TTestForm form(nullptr);
  form.SetName("Empty");
  // The form passed as owner destroys the component, so the test does not delete it.
  auto* client = new TTestClient(&form);
  client->SetName("Client");
  auto* message = new TTestMessage(&form);
  message->SetName("Message");
  // Booleans without a default are always written; empty lists and strings never.
  EXPECT_EQ(WriteComponentText(&form),
            "object Empty: TTestForm\n"
            "  object Client: TTestClient\n"
            "    DefaultPort = 0\n"
            "  end\n"
            "  object Message: TTestMessage\n"
            "    ReturnReceipt = False\n"
            "  end\n"
            "end\n");
  // TimeOut is set before WinsockLoaded but expected after it in the text: the order written does
  // not follow the order of assignment.
  client->TimeOut = 61;
  client->SetWinsockLoaded(true);
  message->Priority = ptLow;
  message->Recipients.Add("a@example.org", "A");
  std::string text = WriteComponentText(&form);
  EXPECT_NE(text.find("    WinsockLoaded = True\n    TimeOut = 61\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    Priority = ptLow\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    Recipients.Items = (\n      'A'\n      'a@example.org')\n"),
            std::string::npos)
      << text;
}

TEST_F(FilerForm, AReferenceToAComponentThatGoesAwayIsNotWritten) {
  TTestForm form(nullptr, MailFormText());
  // Deleting an owned component directly also has to clear what refers to it: the client's
  // MailMessage is expected to be null below, not left pointing at freed memory.
  delete form.FindComponent("kvMessage1");
  // The test clears the published field by hand, so that it does not keep the address of the
  // deleted message.
  form.kvMessage1 = nullptr;
  auto* client = Child<TTestClient>(&form, "kvSMTP1");
  EXPECT_EQ(client->MailMessage(), nullptr);
  EXPECT_EQ(WriteComponentText(&form).find("MailMessage"), std::string::npos);
}

TEST_F(FilerForm, NilClearsAReferenceAndAnEvent) {
  TTestForm form(nullptr, MailFormText());
  auto* client = Child<TTestClient>(&form, "kvSMTP1");
  ASSERT_NE(client->MailMessage(), nullptr);
  // Components read into an existing root must have new names; the values nil clear.
  ReadComponentText(
      "object MailForm: TTestForm\n"
      "  object kvSMTP2: TTestClient\n"
      "    MailMessage = nil\n"
      "    OnMailSent = nil\n"
      "  end\n"
      "end\n",
      &form);
  auto* second = Child<TTestClient>(&form, "kvSMTP2");
  EXPECT_EQ(second->MailMessage(), nullptr);
  EXPECT_FALSE(second->OnMailSent);
  // The 6 components of the first read stay and kvSMTP2 is added to them: a second read into the
  // same root does not replace what is there.
  EXPECT_EQ(form.ComponentCount(), 7);
}

TEST_F(FilerForm, ANestedReferenceToTheRootItselfResolves) {
  TTestForm form(nullptr);
  // MailMessage names M, which stands beside C under the same root, and the name is looked up
  // among that root's components. The root had no name before the read.
  ReadComponentText(
      "object Self1: TTestForm\n"
      "  object M: TTestMessage\n"
      "  end\n"
      "  object C: TTestClient\n"
      "    MailMessage = M\n"
      "  end\n"
      "end\n",
      &form);
  EXPECT_EQ(Child<TTestClient>(&form, "C")->MailMessage(), form.FindComponent("M"));
}

TEST_F(FilerForm, AnUnpublishedDescendantUsesItsAncestorsTable) {
  TTestForm form(nullptr);
  form.SetName("F");
  auto* message = new TTestMessageDescendant(&form);
  message->SetName("M");
  message->Subject = "Hello";
  // Compares addresses, so the descendant must share the one registered entry of TTestMessage
  // rather than have a copy of it.
  EXPECT_EQ(ClassInfoOf(message), &FindClass("TTestMessage"));
  std::string text = WriteComponentText(&form);
  // The object is written under its ancestor's class name, the one FindClass knows. Subject
  // follows the object line directly, because properties ahead of it that hold their defaults are
  // left out.
  EXPECT_NE(text.find("object M: TTestMessage\n    Subject = 'Hello'\n"), std::string::npos)
      << text;
}

}  // namespace

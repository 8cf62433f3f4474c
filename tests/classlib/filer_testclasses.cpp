// The filer tests' component classes and their published-property tables.
#include "filer_testclasses.h"

#include <algorithm>

#include "support/testsupport.h"

using namespace kvcl;

namespace filertest {

// The list is built on the first call and shared by the whole process, so entries from earlier
// reads stay until a test clears it.
std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

// Process-wide switches: once set, SetWinsockLoaded(true) or TTestMessage::Loaded raises in every
// later read until the switch is set back.
bool FailWinsockLoad = false;
bool FailMessageLoaded = false;
int LiveControls = 0;

// Returns the index of the new entry, so the first Add gives 0. The list holds raw pointers that
// Clear deletes.
int TTestAddressList::Add(const std::string& address, const std::string& name) {
  auto* item = new TTestAddress;
  item->Address = address;
  item->Name = name;
  items_.push_back(item);
  return Count() - 1;
}

void TTestAddressList::Clear() {
  while (!items_.empty()) {
    delete items_.back();
    items_.pop_back();
  }
}

// The entries are no published property, so they travel as a hand-written list under "Items". The
// last argument reports whether there is anything to store.
void TTestAddressList::DefineProperties(TFiler& Filer) {
  Filer.DefineProperty(
      "Items",
      [this](TReader& Reader) {
        // Reading replaces what the list held instead of appending to it.
        Clear();
        Reader.ReadListBegin();
        while (!Reader.EndOfList()) {
          auto* item = new TTestAddress;
          // Stored before its strings are read, so that if ReadString raises, the entry is already
          // where Clear can delete it.
          items_.push_back(item);
          // Name comes before Address, the reverse of Add's parameters; the writer below must keep
          // the same order.
          item->Name = Reader.ReadString();
          item->Address = Reader.ReadString();
        }
        Reader.ReadListEnd();
      },
      [this](TWriter& Writer) {
        Writer.WriteListBegin();
        for (TTestAddress* item : items_) {
          Writer.WriteString(item->Name);
          Writer.WriteString(item->Address);
        }
        Writer.WriteListEnd();
      },
      Count() > 0);
}

// The call is counted and logged before the raise, so a test can see that Loaded was reached even
// when it fails.
void TTestMessage::Loaded() {
  TComponent::Loaded();
  ++LoadedCalls;
  Log().push_back("Loaded " + Name());
  if (FailMessageLoaded) throw EFOpenError(FileOpenErrorText("missing.txt"));
}

void TTestMessage::DefineProperties(TFiler& Filer) {
  Filer.DefineBinaryProperty(
      "Logo",
      [this](TStream& data) {
        // Sized to the stream first, because ReadBuffer fills the string's existing storage.
        Logo = std::string(static_cast<size_t>(data.Size()), '\0');
        data.ReadBuffer(Logo.data(), data.Size());
      },
      [this](TStream& data) { data.WriteString(Logo); }, !Logo.empty());
}

void TTestClient::SetWinsockLoaded(bool value) {
  // Raises before the assignment, so a failed load keeps the old value; setting false never fails.
  if (value && FailWinsockLoad) throw ELoadFailed("Winsock not found");
  winsock_loaded_ = value;
}

void TTestClient::SetMailMessage(TTestMessage* value) {
  mail_message_ = value;
  // Asks to be told when the message is freed, so that Notification can clear the pointer before
  // it dangles.
  if (value != nullptr) value->FreeNotification(this);
  ReferenceSetWhileLoading = (ComponentState() & csLoading) != 0;
}

void TTestClient::Loaded() {
  TComponent::Loaded();
  ++LoadedCalls;
  // Records whether both the reference and the event handler were already in place when Loaded
  // ran.
  ResolvedAtLoaded = mail_message_ != nullptr && static_cast<bool>(OnMailSent);
  Log().push_back("Loaded " + Name());
}

void TTestClient::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == mail_message_) mail_message_ = nullptr;
}

// Each deleted child calls SetParent(nullptr) in its own destructor and so erases itself from
// controls_; without that the loop would never end.
TTestControl::~TTestControl() {
  // A container takes its controls with it, as the class library's windowed controls do.
  while (!controls_.empty()) delete controls_.back();
  // Leaves the parent's list, so the parent does not delete this control a second time.
  SetParent(nullptr);
  --LiveControls;
}

// Unlinks before linking, so a control is in one list at most. Setting the same parent again moves
// it to the end, which also changes the order in which it is written.
void TTestControl::SetParent(TTestControl* parent) {
  if (parent_ != nullptr) std::erase(parent_->controls_, this);
  parent_ = parent;
  if (parent_ != nullptr) parent_->controls_.push_back(this);
}

void TTestControl::Loaded() {
  TComponent::Loaded();
  ++LoadedCalls;
  Log().push_back("Loaded " + Name());
}

std::string MailFormText() {
  return kvtest::ReadFile(kvtest::DataPath("filer/mailform.dfm"));
}

namespace {

// Must stand above kFontClass, since objects at namespace scope in one file are initialized from
// top to bottom.
const TEnumInfo kFontStyles{"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};

const TClassInfo& kAddressClass = PublishClass<TTestAddress>("TTestAddress")
                                      .String("Name", &TTestAddress::Name)
                                      .String("Address", &TTestAddress::Address);
const TClassInfo& kAddressListClass = PublishClass<TTestAddressList>("TTestAddressList");
const TClassInfo& kFontClass = PublishClass<TTestFont>("TTestFont")
                                   .Integer("Height", &TTestFont::Height)
                                   .Default(0)
                                   .String("Name", &TTestFont::Name)
                                   .Set("Style", &TTestFont::Style, kFontStyles)
                                   .Default(TSet<TTestFontStyle>{});

// Default applies to the property named just before it, here Priority.
const TClassInfo& kMessageClass =
    PublishClass<TTestMessage>("TTestMessage")
        .Object("Sender", &TTestMessage::Sender)
        .String("Subject", &TTestMessage::Subject)
        .Enum("Priority", &TTestMessage::Priority, {"ptLow", "ptNormal", "ptHigh"})
        .Default(ptNormal)
        .Boolean("ReturnReceipt", &TTestMessage::ReturnReceipt)
        .Object("Body", &TTestMessage::Body)
        .Object("Recipients", &TTestMessage::Recipients);

// WinsockLoaded and MailMessage are set through their setters, so reading a description runs the
// failure switch and the FreeNotification call.
const TClassInfo& kClientClass =
    PublishClass<TTestClient>("TTestClient")
        .Boolean("WinsockLoaded", &TTestClient::WinsockLoaded, &TTestClient::SetWinsockLoaded)
        .Default(false)
        .Integer("TimeOut", &TTestClient::TimeOut)
        .Default(60)
        .Integer("DefaultPort", &TTestClient::DefaultPort)
        .Component("MailMessage", &TTestClient::MailMessage, &TTestClient::SetMailMessage)
        .Event("OnMailSent", &TTestClient::OnMailSent);

// Controls are parented to the object they are nested in, and write their own controls as
// children; the form writes the components that are no controls first.
const TClassInfo& kControlClass =
    PublishClass<TTestControl>("TTestControl")
        .Integer("Left", &TTestControl::Left)
        .Default(0)
        .Integer("Top", &TTestControl::Top)
        .Default(0)
        .Integer("Width", &TTestControl::Width)
        .Default(0)
        .Integer("Height", &TTestControl::Height)
        .Default(0)
        .String("Caption", &TTestControl::Caption)
        .Object("Font", &TTestControl::Font)
        .Object("Items", &TTestControl::Items)
        .Event("OnClick", &TTestControl::OnClick)
        .OnSetParent([](TTestControl& self, TComponent* parent) {
          // A parent that is no TTestControl casts to null and leaves the control without a
          // parent.
          self.SetParent(dynamic_cast<TTestControl*>(parent));
        })
        .OnGetParent([](TTestControl& self) -> TComponent* { return self.Parent(); })
        .OnGetChildren(
            [](TTestControl& self, TComponent* root, const std::function<void(TComponent*)>& proc) {
              // Only the root hands out the components that are no controls. In the mail form
              // kvMessage1 and kvSMTP1 come before Panel1, and Panel1 itself skips this loop.
              if (&self == root) {
                for (int i = 0; i < root->ComponentCount(); ++i)
                  if (dynamic_cast<TTestControl*>(root->Components(i)) == nullptr)
                    proc(root->Components(i));
              }
              // Passes direct children only: Label1 is written when Panel1 is asked for its own.
              // Controls with another owner are left out.
              for (TTestControl* control : self.Controls())
                if (control->Owner() == root) proc(control);
            });

const TClassInfo& kPanelClass = PublishClass<TTestPanel, TTestControl>("TTestPanel");

// Inherits TTestControl's properties and child order. Components without a Field entry, such as
// Panel1, get no pointer in the form and are found by name.
const TClassInfo& kFormClass =
    PublishClass<TTestForm, TTestControl>("TTestForm")
        .Enum("Position", &TTestForm::Position, {"poDesigned", "poDefault", "poScreenCenter"})
        .Default(poDesigned)
        .Event("OnCreate", &TTestForm::OnCreate)
        .Field("ProductComboBox", &TTestForm::ProductComboBox)
        .Field("SendBitBtn", &TTestForm::SendBitBtn)
        .Field("kvMessage1", &TTestForm::kvMessage1)
        .Method("FormCreate", &TTestForm::FormCreate)
        .Method("SendBitBtnClick", &TTestForm::SendBitBtnClick)
        .Method("kvSMTP1MailSent", &TTestForm::kvSMTP1MailSent)
        .Method("ErrorHandler", &TTestForm::ErrorHandler);

const TClassInfo& kAbstractClass = PublishClass<TTestAbstract>("TTestAbstract");

}  // namespace

}  // namespace filertest

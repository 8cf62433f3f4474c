// Small component classes for the filer tests: a message with an owned address, an address
// list stored as "Items", a string list and binary data; a client with a reference, an event
// and a setter that may fail; controls with a font, parents and children; and a form with
// fields and methods. They log what happens to them, so tests can check order and counts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/classes.h"
#include "classlib/filer.h"
#include "classlib/shortstring.h"
#include "classlib/stringlist.h"
#include "classlib/typinfo.h"

namespace filertest {

// What the test classes did, in order ("Loaded kvSMTP1", "SendBitBtnClick").
std::vector<std::string>& Log();
// While true, TTestClient's WinsockLoaded setter raises ELoadFailed "Winsock not found".
extern bool FailWinsockLoad;
// While true, TTestMessage::Loaded raises EFOpenError.
extern bool FailMessageLoaded;
// How many TTestControl objects exist now.
extern int LiveControls;

KV_DECLARE_EXCEPTION(ELoadFailed, Exception);

enum TTestPriority { ptLow, ptNormal, ptHigh };
enum TTestPosition { poDesigned, poDefault, poScreenCenter };
enum class TTestFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };

class TTestAddress : public TPersistent {
 public:
  ShortString Name;
  ShortString Address;
};

// Owns its addresses; stores them as "Items": a list of name and address strings.
class TTestAddressList : public TPersistent {
 public:
  ~TTestAddressList() override { Clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  TTestAddress* Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  int Add(const std::string& address, const std::string& name);
  void Clear();
  void DefineProperties(TFiler& Filer) override;

 private:
  std::vector<TTestAddress*> items_;
};

class TTestFont : public TPersistent {
 public:
  int32_t Height = 0;
  std::string Name;
  TSet<TTestFontStyle> Style;
};

class TTestMessage : public TComponent {
 public:
  using TComponent::TComponent;
  TTestAddress Sender;
  ShortString Subject;
  TTestPriority Priority = ptNormal;
  bool ReturnReceipt = false;
  TStringList Body;
  TTestAddressList Recipients;
  std::string Logo;  // stored as binary data
  int LoadedCalls = 0;
  void Loaded() override;
  void DefineProperties(TFiler& Filer) override;
};

class TTestClient : public TComponent {
 public:
  using TComponent::TComponent;
  bool WinsockLoaded() const { return winsock_loaded_; }
  void SetWinsockLoaded(bool value);
  int32_t TimeOut = 60;
  uint16_t DefaultPort = 0;
  TTestMessage* MailMessage() const { return mail_message_; }
  void SetMailMessage(TTestMessage* value);
  TNotifyEvent OnMailSent;
  int LoadedCalls = 0;
  bool ReferenceSetWhileLoading = false;  // MailMessage was set while csLoading was on
  bool ResolvedAtLoaded = false;          // MailMessage and OnMailSent were in place in Loaded
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  bool winsock_loaded_ = false;
  TTestMessage* mail_message_ = nullptr;
};

class TTestControl : public TComponent {
 public:
  explicit TTestControl(TComponent* AOwner) : TComponent(AOwner) { ++LiveControls; }
  ~TTestControl() override;
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  std::string Caption;
  TTestFont Font;
  TStringList Items;
  TNotifyEvent OnClick;
  TTestControl* Parent() const { return parent_; }
  void SetParent(TTestControl* parent);
  const std::vector<TTestControl*>& Controls() const { return controls_; }
  int LoadedCalls = 0;
  void Loaded() override;

 private:
  TTestControl* parent_ = nullptr;
  std::vector<TTestControl*> controls_;
};

class TTestPanel : public TTestControl {
 public:
  using TTestControl::TTestControl;
};

// The root: reads its own description in its constructor when given one.
class TTestForm : public TTestControl {
 public:
  explicit TTestForm(TComponent* AOwner) : TTestControl(AOwner) {}
  TTestForm(TComponent* AOwner, std::string_view description) : TTestControl(AOwner) {
    kvcl::ReadComponentText(description, this);
  }
  TTestPosition Position = poDesigned;
  TNotifyEvent OnCreate;
  // Published fields, bound by name after reading.
  TTestControl* ProductComboBox = nullptr;
  TTestControl* SendBitBtn = nullptr;
  TTestMessage* kvMessage1 = nullptr;

  void FormCreate(TObject* Sender) { Log().push_back("FormCreate"); }
  void SendBitBtnClick(TObject* Sender) { Log().push_back("SendBitBtnClick " + NameOf(Sender)); }
  void kvSMTP1MailSent(TObject* Sender) { Log().push_back("kvSMTP1MailSent " + NameOf(Sender)); }
  // Has the wrong parameter list for a notify event.
  void ErrorHandler(TObject* Sender, std::string& Msg) { Log().push_back("ErrorHandler"); }

 private:
  static std::string NameOf(TObject* sender) {
    auto* component = dynamic_cast<TComponent*>(sender);
    return component != nullptr ? component->Name() : std::string("?");
  }
};

// A published class without a factory: it cannot be read as a component.
class TTestAbstract : public TComponent {
 public:
  using TComponent::TComponent;
  virtual void Run() = 0;
};

// Not published itself: its table is TTestMessage's.
class TTestMessageDescendant : public TTestMessage {
 public:
  using TTestMessage::TTestMessage;
};

// The form description in tests/data/filer/mailform.dfm.
std::string MailFormText();

// A test that starts and ends with an empty log and no failure switched on.
class FilerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Log().clear();
    FailWinsockLoad = false;
    FailMessageLoaded = false;
  }
  void TearDown() override {
    FailWinsockLoad = false;
    FailMessageLoaded = false;
  }
};

}  // namespace filertest

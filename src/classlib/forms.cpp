// Forms of the class library stand-in: showing, modal runs, closing, dialog keys, and the
// form descriptions linked into the program.
#include "classlib/forms.h"

#include <map>
#include <mutex>

#include "classlib/application.h"
#include "classlib/filer.h"
#include "classlib/formsbackend.h"
#include "classlib/stdctrls.h"
#include "classlib/typinfo.h"

using namespace kvcl;

namespace {
// Every windowed control on parent, in tab order, those inside containers after their
// container.
void CollectTabSequence(const TWinControl* parent, std::vector<TWinControl*>& out) {
  // This is a depth-first walk: a panel holding A and B, followed by a button C, gives panel, A,
  // B, C. The parent passed in is not part of the result.
  for (TWinControl* child : parent->TabList()) {
    out.push_back(child);
    CollectTabSequence(child, out);
  }
}

std::vector<TWinControl*> TabSequence(const TWinControl* parent) {
  std::vector<TWinControl*> sequence;
  CollectTabSequence(parent, sequence);
  return sequence;
}

// The usable button on form with the flag flag() set (Default or Cancel), in tab order.
template <class Flag>
TButton* FindButton(const TForm* form, Flag flag) {
  // With several buttons flagged, the first usable one in tab order wins. A disabled or hidden one
  // is passed over, so a later button can take its place.
  for (TWinControl* control : TabSequence(form))
    if (auto* button = dynamic_cast<TButton*>(control);
        button != nullptr && flag(*button) && ControlUsable(button))
      return button;
  return nullptr;
}
}  // namespace

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
  // A form starts hidden. Show returns at once for a visible form, so without this the first Show
  // would neither create the peer nor fire OnShow.
  TControl::SetVisible(false);
  SetParentFont(false);
  SetBounds(0, 0, 320, 240);
  TApplication* application = ApplicationInstance();
  // The application's hook takes a plain TComponent, so the first form constructed supplies the
  // step that knows about TForm. A hook that is already set is kept.
  if (!application->ShowMainForm)
    application->ShowMainForm = [](TComponent* form) {
      if (auto* main = dynamic_cast<TForm*>(form)) main->Show();
    };
}

TForm::~TForm() {
  SetComponentState(csDestroying);
  // OnDestroy fires while the controls still exist, so its handler can read them. If a derived
  // destructor has already called DoDestroy, this call does nothing.
  DoDestroy();
  // The controls go before the window they sit on.
  DestroyComponents();
  DestroyPeer();
}

// An unchanged value returns before Changed, so setting a property to what it already holds causes
// no notification. The setters for icons, position and color work the same way.
void TForm::SetBorderStyle(TFormBorderStyle value) {
  if (value == border_style_) return;
  border_style_ = value;
  Changed(TControlChange::Options);
}

void TForm::SetBorderIcons(TBorderIcons value) {
  if (value == border_icons_) return;
  border_icons_ = value;
  Changed(TControlChange::Options);
}

void TForm::SetPosition(TPosition value) {
  if (value == position_) return;
  position_ = value;
  Changed(TControlChange::Options);
}

void TForm::SetColor(TColor value) {
  if (value == color_) return;
  color_ = value;
  Changed(TControlChange::Options);
}

// The form does not own the control, so it asks for a free notification and Notification clears
// the pointer when the control is destroyed. The old control's request is withdrawn first.
void TForm::SetActiveControl(TWinControl* value) {
  if (value == active_control_) return;
  if (active_control_ != nullptr) active_control_->RemoveFreeNotification(this);
  active_control_ = value;
  if (active_control_ != nullptr) active_control_->FreeNotification(this);
  // Before the form is visible the choice is only remembered, and FocusFirstControl applies it
  // when Show runs.
  if (value != nullptr && Visible() && value->Peer() != nullptr && !value->Focused())
    value->SetFocus();
}

void TForm::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == active_control_) active_control_ = nullptr;
}

// Covers a control that leaves the form without being destroyed. Going through SetActiveControl
// also withdraws the free notification.
void TForm::ControlRemoved(TControl* control) {
  if (control == active_control_) SetActiveControl(nullptr);
}

void TForm::Show() {
  if (Visible()) return;
  // The order matters: the peer exists before OnShow runs, OnShow runs before the form becomes
  // visible, and focus comes last because SetActiveControl moves it only on a visible form.
  CreatePeer();
  if (OnShow) OnShow(this);
  TControl::SetVisible(true);
  FocusFirstControl();
}

void TForm::Hide() {
  if (!Visible()) return;
  if (OnHide) OnHide(this);
  // The base version is named explicitly because TForm::SetVisible calls Hide, and an unqualified
  // call would recurse while the form is still visible. Show does the same.
  TControl::SetVisible(false);
}

// Routes a plain visibility change through Show and Hide, so OnShow, OnHide and the focus step are
// not bypassed.
void TForm::SetVisible(bool value) {
  if (value)
    Show();
  else
    Hide();
}

void TForm::FocusFirstControl() {
  TWinControl* target = active_control_;
  // A remembered control that cannot take the focus now gives way to the first one in tab order
  // that can.
  if (target == nullptr || !target->CanFocus()) target = FindNextControl(nullptr, true);
  if (target == nullptr) return;
  active_control_ = nullptr;
  SetActiveControl(target);
  target->SetFocus();
}

int TForm::ShowModal() {
  if (Visible() || modal_) throw EInvalidOperation("Cannot make a visible window modal");
  TApplication* application = ApplicationInstance();
  // The result is cleared before Show, so an OnShow handler may set one. The loop then tries to
  // close before it waits for any message.
  modal_result_ = mrNone;
  modal_ = true;
  try {
    Show();
    FormsBackend().ModalStarted(*this);
    for (;;) {
      // A result already chosen survives termination; only an unanswered form becomes mrCancel.
      if (application->Terminated() && modal_result_ == mrNone) modal_result_ = mrCancel;
      if (modal_result_ != mrNone) {
        // CloseModal is evaluated first, so the close events run even on termination, but a
        // refusal then no longer keeps the loop going. Otherwise a refusal clears the result and
        // the loop waits for a new one.
        if (CloseModal() || application->Terminated()) break;
        modal_result_ = mrNone;
      }
      application->HandleMessage();
    }
  } catch (...) {
    // An exception from a handler must not leave the form marked modal or visible, or the next
    // ShowModal would throw.
    modal_ = false;
    Hide();
    throw;
  }
  modal_ = false;
  Hide();
  return modal_result_;
}

// OnClose is not asked once OnCloseQuery has refused. Without handlers the answer is to close.
bool TForm::CloseModal() {
  if (!CloseQuery()) return false;
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  return action != caNone;
}

bool TForm::CloseQuery() {
  bool can_close = true;
  if (OnCloseQuery) OnCloseQuery(this, can_close);
  return can_close;
}

void TForm::Close() {
  // Only the result is set here. The ShowModal loop notices it and runs the close events through
  // CloseModal, so they do not fire twice.
  if (modal_) {
    modal_result_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  // caNone keeps the form open, and for the main form it also keeps the program running.
  if (action == caNone) return;
  Hide();
  if (ApplicationInstance()->MainForm == this) ApplicationInstance()->Terminate();
}

TButton* TForm::DefaultButton() const {
  return FindButton(this, [](const TButton& button) { return button.Default(); });
}

TButton* TForm::CancelButton() const {
  return FindButton(this, [](const TButton& button) { return button.Cancel(); });
}

bool TForm::DialogKey(int key, bool shift) {
  switch (key) {
    case VK_RETURN: {
      // A focused button takes Enter itself; otherwise the default button does.
      TButton* button = dynamic_cast<TButton*>(active_control_);
      if (button == nullptr || !ControlUsable(button)) button = DefaultButton();
      if (button == nullptr) return false;
      button->Click();
      return true;
    }
    case VK_ESCAPE: {
      TButton* button = CancelButton();
      if (button == nullptr) return false;
      button->Click();
      return true;
    }
    case VK_TAB:
      // Shift reverses the direction. Tab counts as handled even when no control can take the
      // focus.
      SelectNext(active_control_, !shift);
      return true;
    default:
      return false;
  }
}

TWinControl* TForm::FindNextControl(TWinControl* current, bool forward) const {
  std::vector<TWinControl*> order = TabSequence(this);
  if (order.empty()) return nullptr;
  int count = static_cast<int>(order.size());
  int start = -1;
  for (int i = 0; i < count; ++i)
    if (order[i] == current) start = i;
  // Each control is tried once, ending with current itself. With four controls and current at 0,
  // going back gives (0 - 1) % 4 = -1, and adding 4 makes it 3. With no current, or one not on the
  // form, the search starts at index 0 going forward and at 3 going back.
  for (int step = 1; step <= count; ++step) {
    int index = start < 0 ? (forward ? step - 1 : count - step)
                          : ((start + (forward ? step : -step)) % count + count) % count;
    TWinControl* candidate = order[index];
    if (candidate->TabStop() && candidate->CanFocus()) return candidate;
  }
  return nullptr;
}

void TForm::SelectNext(TWinControl* current, bool forward) {
  TWinControl* next = FindNextControl(current, forward);
  if (next != nullptr) SetActiveControl(next);
}

void TForm::InitInheritedComponent(const std::string& class_name) {
  std::optional<std::string> text = FindFormResource(class_name);
  if (!text) throw EResNotFound("Resource " + class_name + " not found");
  ReadComponentText(*text, this);
  // OnCreate comes after reading because the description itself can bind the handler, which may
  // then use the controls just read.
  DoCreate();
}

void TForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}

void TForm::DoDestroy() {
  if (destroy_fired_) return;
  // Set before the handler runs, so a nested or later call cannot fire the event again.
  destroy_fired_ = true;
  if (OnDestroy) OnDestroy(this);
}

// ---- Form resources -------------------------------------------------------------------------

namespace {
struct FormResources {
  std::mutex lock;
  std::map<std::string, std::string> texts;  // by class name as written, compared in upper case
};

FormResources& Resources() {
  // Built on first use, so registration works whatever order the static initialisers run in. It is
  // never deleted, so it stays usable during program exit.
  static FormResources* resources = new FormResources;  // registered from static initialisers
  return *resources;
}
}  // namespace

void kvcl::RegisterFormResource(const std::string& class_name, const std::string& text) {
  FormResources& resources = Resources();
  std::lock_guard<std::mutex> guard(resources.lock);
  // Registering a name again replaces its text, and "TForm1" and "TFORM1" share one entry.
  resources.texts[UpperCase(class_name)] = text;
}

std::optional<std::string> kvcl::FindFormResource(const std::string& class_name) {
  FormResources& resources = Resources();
  std::lock_guard<std::mutex> guard(resources.lock);
  auto it = resources.texts.find(UpperCase(class_name));
  if (it == resources.texts.end()) return std::nullopt;
  // Returns a copy made under the lock, so a later replacement or removal cannot affect the
  // caller.
  return it->second;
}

std::optional<std::string> kvcl::UnregisterFormResource(const std::string& class_name) {
  FormResources& resources = Resources();
  std::lock_guard<std::mutex> guard(resources.lock);
  auto it = resources.texts.find(UpperCase(class_name));
  if (it == resources.texts.end()) return std::nullopt;
  // The text is moved out first because erase destroys the entry.
  std::string text = std::move(it->second);
  resources.texts.erase(it);
  return text;
}

// ---- Published properties -------------------------------------------------------------------

namespace {
// The defaults repeat the starting values from the constructor and the field initialisers, such as
// border icons 1 | 2 | 4 = 7, so change them together. The name lists follow the order of the
// enumerators: biHelp is fourth and stands for bit 3.
const TClassInfo& kFormClass =
    PublishClass<TForm, TWinControl>("TForm")
        // The client size says it; the frame is the window system's.
        .Integer("Width", &TControl::Width, [](TForm& f, int v) { f.SetWidth(v); })
        .Stored([](TForm&) { return false; })
        .Integer("Height", &TControl::Height, [](TForm& f, int v) { f.SetHeight(v); })
        .Stored([](TForm&) { return false; })
        // A form is shown by the program, never while it is read.
        .Boolean("Visible", &TControl::Visible, [](TForm&, bool) {})
        .Stored([](TForm&) { return false; })
        .Boolean("ParentFont", &TControl::ParentFont, &TControl::SetParentFont)
        .Default(false)
        .Component("ActiveControl", &TForm::ActiveControl, &TForm::SetActiveControl)
        .Set("BorderIcons", &TForm::BorderIcons, &TForm::SetBorderIcons,
             {"biSystemMenu", "biMinimize", "biMaximize", "biHelp"})
        .Default(BorderIconBit(biSystemMenu) | BorderIconBit(biMinimize) |
                 BorderIconBit(biMaximize))
        .Enum("BorderStyle", &TForm::BorderStyle, &TForm::SetBorderStyle,
              {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"})
        .Default(bsSizeable)
        .String("Caption", &TControl::Caption, &TControl::SetCaption)
        .Integer("ClientHeight", &TForm::ClientHeight, &TForm::SetClientHeight)
        .Integer("ClientWidth", &TForm::ClientWidth, &TForm::SetClientWidth)
        .Integer("Color", &TForm::Color, &TForm::SetColor)
        .Default(clBtnFace)
        .Enum(
            "Position", &TForm::Position, &TForm::SetPosition,
            {"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly", "poScreenCenter"})
        .Default(poDesigned)
        .Event("OnClose", &TForm::OnClose)
        .Event("OnCloseQuery", &TForm::OnCloseQuery)
        .Event("OnCreate", &TForm::OnCreate)
        .Event("OnDestroy", &TForm::OnDestroy)
        .Event("OnHide", &TForm::OnHide)
        .Event("OnShow", &TForm::OnShow);
}  // namespace

// Controls of the class library stand-in: parent links, bounds, text, fonts and tab order.
#include "classlib/controls.h"

#include <algorithm>

#include "classlib/forms.h"
#include "classlib/formsbackend.h"
#include "classlib/typinfo.h"

using namespace kvcl;

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), font_(std::make_unique<TFont>()) {
  font_->OnChange = [this](TObject*) { FontChanged(); };
}

TControl::~TControl() {
  DestroyPeer();
  SetParent(nullptr);
  font_->OnChange = nullptr;
}

void TControl::SetParent(TWinControl* value) {
  if (value == parent_) return;
  if (value == this) throw EInvalidOperation("A control cannot be its own parent");
  DestroyPeer();
  if (parent_ != nullptr) parent_->RemoveControl(this);
  parent_ = value;
  if (parent_ != nullptr) {
    parent_->InsertControl(this);
    TakeParentFont();
    // A control put on a form that is already shown gets its widget at once.
    if (parent_->Peer() != nullptr) CreatePeer();
  }
}

TForm* TControl::ParentForm() const {
  const TControl* control = this;
  while (control != nullptr) {
    if (auto* form = dynamic_cast<const TForm*>(control)) return const_cast<TForm*>(form);
    control = control->Parent();
  }
  return nullptr;
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  if (ALeft == left_ && ATop == top_ && AWidth == width_ && AHeight == height_) return;
  left_ = ALeft;
  top_ = ATop;
  width_ = std::max(AWidth, 0);
  height_ = std::max(AHeight, 0);
  Changed(TControlChange::Bounds);
}

void TControl::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  Changed(TControlChange::Enabled);
}

void TControl::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  Changed(TControlChange::Visible);
}

std::string TControl::GetText() const {
  if (text_from_peer_ && peer_) {
    text_ = peer_->ReadText();
    text_from_peer_ = false;
  }
  return text_;
}

void TControl::SetText(const std::string& value) {
  // Compared with what the user left in the widget, not with an older text.
  if (value == GetText()) return;
  text_ = value;
  Changed(TControlChange::Text);
  TextChanged();
}

void TControl::PeerTextChanged() {
  // The text is fetched from the widget only when somebody reads it, so a long paste costs
  // one copy, not one per keystroke.
  text_from_peer_ = true;
  TextChanged();
}

void TControl::SetParentFont(bool value) {
  if (value == parent_font_) return;
  parent_font_ = value;
  if (parent_font_) TakeParentFont();
}

void TControl::TakeParentFont() {
  if (!parent_font_ || parent_ == nullptr) return;
  taking_parent_font_ = true;
  font_->Assign(parent_->Font());
  taking_parent_font_ = false;
}

void TControl::FontChanged() {
  // A font set on the control itself is its own from now on, as in the class library.
  if (!taking_parent_font_) parent_font_ = false;
  Changed(TControlChange::Font);
}

void TControl::CreatePeer() {
  if (peer_) return;
  peer_ = FormsBackend().CreatePeer(*this);
}

void TControl::DestroyPeer() {
  if (!peer_) return;
  GetText();  // keep what the user typed
  peer_.reset();
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  // Children that outlive this control (owned elsewhere) lose their parent and their widget
  // now, while this control's widget still exists.
  std::vector<TControl*> children = controls_;
  for (TControl* child : children) {
    child->DestroyPeer();
    child->parent_ = nullptr;
  }
  controls_.clear();
  tab_list_.clear();
}

TControl* TWinControl::Controls(int index) const {
  if (index < 0 || index >= ControlCount()) throw EListError(ListIndexErrorText(index));
  return controls_[index];
}

int TWinControl::TabOrder() const {
  if (Parent() == nullptr) return tab_order_;
  const auto& list = Parent()->tab_list_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(int value) {
  TWinControl* parent = Parent();
  if (parent == nullptr) {
    tab_order_ = value;
    return;
  }
  auto& list = parent->tab_list_;
  if ((ComponentState() & csLoading) != 0) {
    // While a form is read the stored numbers decide; the list is put in their order.
    tab_order_ = value;
    std::stable_sort(list.begin(), list.end(), [](const TWinControl* a, const TWinControl* b) {
      return a->tab_order_ < b->tab_order_;
    });
  } else {
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    int position = std::clamp(value, 0, static_cast<int>(list.size()));
    list.insert(list.begin() + position, this);
    parent->RenumberTabs();
  }
  parent->Changed(TControlChange::Options);
}

void TWinControl::SetTabStop(bool value) {
  if (value == tab_stop_) return;
  tab_stop_ = value;
  Changed(TControlChange::Options);
}

bool TWinControl::CanFocus() const {
  return ControlUsable(this);
}

void TWinControl::SetFocus() {
  if (TForm* form = ParentForm(); form != nullptr && form != this) form->SetActiveControl(this);
  if (Peer() != nullptr) Peer()->SetFocus();
}

bool TWinControl::Focused() const {
  if (Peer() != nullptr) return Peer()->Focused();
  TForm* form = ParentForm();
  return form != nullptr && form != this && form->ActiveControl() == this;
}

void TWinControl::CreatePeer() {
  TControl::CreatePeer();
  for (TControl* child : controls_) child->CreatePeer();
  // The tab chain is known once every child has its widget.
  Changed(TControlChange::Options);
}

void TWinControl::FontChanged() {
  TControl::FontChanged();
  for (TControl* child : controls_) child->TakeParentFont();
}

void TWinControl::InsertControl(TControl* control) {
  controls_.push_back(control);
  auto* windowed = dynamic_cast<TWinControl*>(control);
  if (windowed == nullptr) return;
  if (windowed->tab_order_ < 0) {
    windowed->tab_order_ = tab_list_.empty() ? 0 : tab_list_.back()->tab_order_ + 1;
    tab_list_.push_back(windowed);
    return;
  }
  auto after = std::find_if(tab_list_.begin(), tab_list_.end(), [&](const TWinControl* other) {
    return other->tab_order_ > windowed->tab_order_;
  });
  tab_list_.insert(after, windowed);
}

void TWinControl::RemoveControl(TControl* control) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
  tab_list_.erase(std::remove(tab_list_.begin(), tab_list_.end(), control), tab_list_.end());
  if (TForm* form = ParentForm(); form != nullptr) form->ControlRemoved(control);
}

void TWinControl::RenumberTabs() {
  for (size_t i = 0; i < tab_list_.size(); ++i) tab_list_[i]->tab_order_ = static_cast<int>(i);
}

bool kvcl::ControlUsable(const TControl* control) {
  for (; control != nullptr; control = control->Parent())
    if (!control->Enabled() || !control->Visible()) return false;
  return true;
}

// ---- Published properties -------------------------------------------------------------------

namespace {
// Where a control read inside parent in a form description sits: on parent when it holds
// controls; inside a control that does not (a bevel, a label), on that control's parent;
// inside a component that is no control, on the form it is read into. So every control the
// description places has a parent, and the writer stores it inside that parent.
TWinControl* ContainerFor(TControl& control, TComponent* parent) {
  if (auto* container = dynamic_cast<TWinControl*>(parent)) return container;
  if (auto* other = dynamic_cast<TControl*>(parent)) return other->Parent();
  return dynamic_cast<TWinControl*>(control.Owner());
}

// A control of a form without a parent would be stored at the top level and come back on the
// form: it cannot be stored as it is.
void RefuseControlsWithoutParent(const TComponent& form) {
  for (int i = 0; i < form.ComponentCount(); ++i)
    if (auto* control = dynamic_cast<TControl*>(form.Components(i));
        control != nullptr && control->Parent() == nullptr)
      throw EWriteError("Control " + control->Name() + " has no parent on " + form.Name());
}

// What the writer stores inside self: for the root its top-level components, for any other
// container its controls that the root owns, in their order on it.
void StoredChildren(TControl& self, TComponent* root,
                    const std::function<void(TComponent*)>& proc) {
  if (&self == root) {
    if (dynamic_cast<TWinControl*>(root) != nullptr) RefuseControlsWithoutParent(*root);
    GetTopLevelComponents(root, proc);
    return;
  }
  auto* container = dynamic_cast<TWinControl*>(&self);
  if (container == nullptr) return;
  std::vector<TControl*> controls;
  for (int i = 0; i < container->ControlCount(); ++i) controls.push_back(container->Controls(i));
  for (TControl* control : controls)
    if (control->Owner() == root) proc(control);
}

const TClassInfo& kControlClass =
    PublishClass<TControl>("TControl")
        .Integer("Left", &TControl::Left, &TControl::SetLeft)
        .Integer("Top", &TControl::Top, &TControl::SetTop)
        .Integer("Width", &TControl::Width, [](TControl& c, int v) { c.SetWidth(v); })
        .Integer("Height", &TControl::Height, [](TControl& c, int v) { c.SetHeight(v); })
        .Boolean("Enabled", &TControl::Enabled, &TControl::SetEnabled)
        .Default(true)
        .Boolean("Visible", &TControl::Visible, [](TControl& c, bool v) { c.SetVisible(v); })
        .Default(true)
        .Object("Font", &TControl::Font)
        .Stored([](TControl& c) { return !c.ParentFont(); })
        .Boolean("ParentFont", &TControl::ParentFont, &TControl::SetParentFont)
        .Default(true)
        .Event("OnClick", &TControl::OnClick)
        .OnSetParent([](TControl& control, TComponent* parent) {
          control.SetParent(ContainerFor(control, parent));
        })
        .OnGetParent([](TControl& control) -> TComponent* { return control.Parent(); })
        .OnGetChildren(StoredChildren);

const TClassInfo& kWinControlClass =
    PublishClass<TWinControl, TControl>("TWinControl")
        .Integer("TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder)
        .Boolean("TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop)
        .Default(true);
}  // namespace

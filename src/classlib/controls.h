// The control model of the class library stand-in: controls with a parent, pixel bounds, a
// text, a font, Enabled/Visible and a tab order. A forms backend mirrors each control with a
// peer (a real widget, or nothing when headless); the model stays the truth the program reads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "classlib/classes.h"
#include "classlib/graphics.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

class TWinControl;
class TForm;

// A control used the wrong way (a control made its own parent, a hidden form shown modally).
KV_DECLARE_EXCEPTION(EInvalidOperation, Exception);

// What changed in a control, so a peer updates only that.
enum class TControlChange {
  Bounds,
  Text,  // caption or text
  Enabled,
  Visible,
  Font,
  Items,    // a combo box's items, a memo's lines
  Options,  // anything else a peer draws from: styles, default/cancel, scroll bars, order
};

// What closed a modal form or dialog: the number of the button pressed.
using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrAll = 8;
inline constexpr TModalResult mrNoToAll = 9;
inline constexpr TModalResult mrYesToAll = 10;

// The virtual key codes the forms layer acts on.
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_ESCAPE = 0x1B;

// A control's mirror in the window system. Created by the backend when the control's form is
// first shown, destroyed with the control.
class TControlPeer {
 public:
  virtual ~TControlPeer() = default;
  // The model changed; the peer copies what it shows from the control.
  virtual void Changed(TControlChange what) = 0;
  // The text the user has left in the widget (called only after the peer reported an edit).
  virtual std::string ReadText() { return {}; }
  virtual void SetFocus() {}
  virtual bool Focused() const { return false; }
  // The pixel size text needs in the control's font; false when the peer cannot measure.
  virtual bool MeasureText(const std::string& text, int& width, int& height) { return false; }
};

// Any control. Left, Top, Width and Height are pixels in the parent's client area.
class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* value);
  // The form the control sits on (itself for a form), or nullptr.
  TForm* ParentForm() const;

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int value) { SetBounds(value, top_, width_, height_); }
  void SetTop(int value) { SetBounds(left_, value, width_, height_); }
  virtual void SetWidth(int value) { SetBounds(left_, top_, value, height_); }
  virtual void SetHeight(int value) { SetBounds(left_, top_, width_, value); }
  virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool Visible() const { return visible_; }
  virtual void SetVisible(bool value);

  // The caption of a label, button or form; the text of an edit box or combo box. Text the
  // program sets reads back byte for byte; text the user typed reads as UTF-8.
  std::string Caption() const { return GetText(); }
  void SetCaption(const std::string& value) { SetText(value); }
  std::string Text() const { return GetText(); }
  virtual void SetText(const std::string& value);

  TFont* Font() const { return font_.get(); }
  bool ParentFont() const { return parent_font_; }
  void SetParentFont(bool value);

  TControlPeer* Peer() const { return peer_.get(); }
  // Creates the peer (and those of the children) through the current backend, if not yet.
  virtual void CreatePeer();
  void DestroyPeer();

  // Called by a peer when the user changed the text in the widget.
  void PeerTextChanged();

  TNotifyEvent OnClick;
  virtual void Click();

 protected:
  virtual std::string GetText() const;
  virtual void TextChanged() {}
  void Changed(TControlChange what) {
    if (peer_) peer_->Changed(what);
  }
  virtual void FontChanged();
  // The parent's font changed (or the control got a parent): take it when ParentFont.
  void TakeParentFont();
  friend class TWinControl;

  mutable std::string text_;
  mutable bool text_from_peer_ = false;  // the peer holds newer text than text_

 private:
  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool enabled_ = true;
  bool visible_ = true;
  std::unique_ptr<TFont> font_;
  bool parent_font_ = true;
  bool taking_parent_font_ = false;
  std::unique_ptr<TControlPeer> peer_;
};

// A control that can hold the focus and other controls. TabOrder is the position in the
// parent's tab list; setting it moves the control there.
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int index) const;

  int TabOrder() const;
  void SetTabOrder(int value);
  bool TabStop() const { return tab_stop_; }
  void SetTabStop(bool value);
  // The windowed children in tab order.
  const std::vector<TWinControl*>& TabList() const { return tab_list_; }

  bool CanFocus() const;
  void SetFocus();
  bool Focused() const;

  void CreatePeer() override;

 protected:
  void FontChanged() override;

 private:
  friend class TControl;
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  void RenumberTabs();

  std::vector<TControl*> controls_;
  std::vector<TWinControl*> tab_list_;
  int tab_order_ = -1;  // as set; the real value is the position in the parent's list
  bool tab_stop_ = true;
};

namespace kvcl {

// Both flags of a control, its own and all its parents': a disabled or hidden parent makes
// every child unusable.
bool ControlUsable(const TControl* control);

}  // namespace kvcl

KV_PUBLIC_END

// The standard controls of the class library stand-in: labels, one-line edit boxes, combo
// boxes, memos, push buttons (plain and with a picture), and bevels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/controls.h"
#include "classlib/stringlist.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

// A string list held by a control: every change is reported to the control.
class TControlStrings : public TStrings {
 public:
  explicit TControlStrings(TControl& control, void (*changed)(TControl&));

  int Count() const override { return static_cast<int>(lines_.size()); }
  std::string Get(int index) const override;
  void Put(int index, const std::string& text) override;
  void Insert(int index, const std::string& text) override;
  void Delete(int index) override;
  void Clear() override;
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  TControl& control_;
  void (*changed_)(TControl&);
  std::vector<std::string> lines_;
};

// A caption drawn on the parent. With AutoSize (the default) the label takes the size its
// caption needs in its font whenever a backend can measure it, so no caption is clipped.
class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* AOwner);

  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  bool WordWrap() const { return word_wrap_; }
  void SetWordWrap(bool value);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);
  // The control that gets the focus for the label's accelerator key; not owned.
  TWinControl* FocusControl = nullptr;

  void CreatePeer() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Takes the caption's size when AutoSize; the right edge stays put when right-justified.
  void AdjustBounds();

 protected:
  void TextChanged() override { AdjustBounds(); }
  void FontChanged() override;

 private:
  bool auto_size_ = true;
  TAlignment alignment_ = taLeftJustify;
  bool word_wrap_ = false;
  bool transparent_ = false;
};

// A one-line edit box. MaxLength limits what the user types (0: no limit); the program may
// store text of any length. A PasswordChar other than NUL masks what the box shows (a
// password), never what Text holds.
class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent* AOwner);

  int MaxLength() const { return max_length_; }
  void SetMaxLength(int value);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  char PasswordChar() const { return password_char_; }
  void SetPasswordChar(char value);
  TNotifyEvent OnChange;

 protected:
  void TextChanged() override;

 private:
  int max_length_ = 0;
  bool read_only_ = false;
  char password_char_ = '\0';
};

enum TComboBoxStyle : uint8_t {
  csDropDown,  // an edit box with a list: the user picks a row or types any text
  csSimple,
  csDropDownList,  // pick only
  csOwnerDrawFixed,
  csOwnerDrawVariable,
};

// A combo box: an edit text and a list of items.
class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* AOwner);

  TStrings* Items() const { return items_.get(); }
  void SetItems(const TStrings* value) { items_->Assign(value); }
  // The item whose text equals the edit text, or -1 (a typed text that is no item).
  int ItemIndex() const;
  // Shows item index (or clears the text for -1); a bad index raises EListError.
  void SetItemIndex(int value);
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle value);
  int ItemHeight() const { return item_height_; }
  void SetItemHeight(int value);
  int DropDownCount() const { return drop_down_count_; }
  void SetDropDownCount(int value);
  int MaxLength() const { return max_length_; }
  void SetMaxLength(int value);
  TNotifyEvent OnChange;

 protected:
  void TextChanged() override;

 private:
  static void ItemsChanged(TControl& control);

  std::unique_ptr<TControlStrings> items_;
  TComboBoxStyle style_ = csDropDown;
  int item_height_ = 13;
  int drop_down_count_ = 8;
  int max_length_ = 0;
};

enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };

// A multi-line text box. Lines is the text split at line breaks; a last empty line does not
// count (text "a" CR LF holds one line). Text is the lines joined by CR LF.
class TMemo : public TWinControl {
 public:
  explicit TMemo(TComponent* AOwner);
  ~TMemo() override;

  TStrings* Lines() const;
  void SetLines(const TStrings* value);
  TScrollStyle ScrollBars() const { return scroll_bars_; }
  void SetScrollBars(TScrollStyle value);
  bool WordWrap() const { return word_wrap_; }
  void SetWordWrap(bool value);
  bool WantReturns() const { return want_returns_; }
  void SetWantReturns(bool value);
  bool WantTabs() const { return want_tabs_; }
  void SetWantTabs(bool value);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  TNotifyEvent OnChange;

  void SetText(const std::string& value) override;
  // The lines joined by LF, as a widget shows them.
  std::string DisplayText() const;
  // Whether the widget wraps long lines: a horizontal scroll bar turns wrapping off.
  bool WrapsLines() const {
    return word_wrap_ && scroll_bars_ != ssHorizontal && scroll_bars_ != ssBoth;
  }

 protected:
  std::string GetText() const override;
  void TextChanged() override;

 private:
  class TMemoLines;
  friend class TMemoLines;
  void SyncFromPeer() const;
  void LinesChanged();

  std::unique_ptr<TMemoLines> lines_;
  TScrollStyle scroll_bars_ = ssNone;
  bool word_wrap_ = true;
  bool want_returns_ = true;
  bool want_tabs_ = false;
  bool read_only_ = false;
};

// A push button. Default: Enter on the form presses it; Cancel: Escape does. Pressing it
// sets its form's ModalResult to the button's ModalResult (when not mrNone), then OnClick.
class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* AOwner);

  bool Default() const { return default_; }
  void SetDefault(bool value);
  bool Cancel() const { return cancel_; }
  void SetCancel(bool value);
  TModalResult ModalResult() const { return modal_result_; }
  void SetModalResult(TModalResult value) { modal_result_ = value; }

  void Click() override;

 private:
  bool default_ = false;
  bool cancel_ = false;
  TModalResult modal_result_ = mrNone;
};

enum TBitBtnKind : uint8_t {
  bkCustom,
  bkOK,
  bkCancel,
  bkHelp,
  bkYes,
  bkNo,
  bkClose,
  bkAbort,
  bkRetry,
  bkIgnore,
  bkAll,
};

// A push button that may carry a picture; without a glyph it is a plain button. Kind gives
// the standard buttons their modal result.
class TBitBtn : public TButton {
 public:
  explicit TBitBtn(TComponent* AOwner);

  // bkCustom once the modal result, Default or Cancel no longer are what the kind gave, so that
  // a stored button reads back as it was whatever order its properties are read in.
  TBitBtnKind Kind() const;
  void SetKind(TBitBtnKind value);

 private:
  TBitBtnKind kind_ = bkCustom;
};

enum TBevelShape : uint8_t {
  bsBox,
  bsFrame,
  bsTopLine,
  bsBottomLine,
  bsLeftLine,
  bsRightLine,
  bsSpacer
};
enum TBevelStyle : uint8_t { bsLowered, bsRaised };

// A sunken or raised box, frame or line drawn on the parent beneath the other controls.
class TBevel : public TControl {
 public:
  explicit TBevel(TComponent* AOwner);

  TBevelShape Shape() const { return shape_; }
  void SetShape(TBevelShape value);
  TBevelStyle Style() const { return style_; }
  void SetStyle(TBevelStyle value);

 private:
  TBevelShape shape_ = bsBox;
  TBevelStyle style_ = bsLowered;
};

KV_PUBLIC_END

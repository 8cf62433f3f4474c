// The standard controls of the class library stand-in.
#include "classlib/stdctrls.h"

#include <algorithm>

#include "classlib/forms.h"
#include "classlib/linebreaks.h"
#include "classlib/typinfo.h"

using namespace kvcl;

// ---- TControlStrings ------------------------------------------------------------------------

TControlStrings::TControlStrings(TControl& control, void (*changed)(TControl&))
    : control_(control), changed_(changed) {}

// Valid indexes run from 0 to Count() - 1; others throw EListError before the list is touched, as
// in Put and Delete.
std::string TControlStrings::Get(int index) const {
  if (index < 0 || index >= Count()) throw EListError(ListIndexErrorText(index));
  return lines_[index];
}

void TControlStrings::Put(int index, const std::string& text) {
  if (index < 0 || index >= Count()) throw EListError(ListIndexErrorText(index));
  lines_[index] = text;
  // Called once the list is updated, so the callback sees the new lines. It also runs when the new
  // text equals the old.
  changed_(control_);
}

void TControlStrings::Insert(int index, const std::string& text) {
  // Here index may equal Count(), which appends: with three lines, 0 to 3 are accepted and 4
  // throws.
  if (index < 0 || index > Count()) throw EListError(ListIndexErrorText(index));
  lines_.insert(lines_.begin() + index, text);
  changed_(control_);
}

void TControlStrings::Delete(int index) {
  if (index < 0 || index >= Count()) throw EListError(ListIndexErrorText(index));
  lines_.erase(lines_.begin() + index);
  changed_(control_);
}

void TControlStrings::Clear() {
  // Clearing an empty list is no change, so the control is not told.
  if (lines_.empty()) return;
  lines_.clear();
  changed_(control_);
}

// ---- TLabel ---------------------------------------------------------------------------------

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) {
  SetBounds(0, 0, 65, 17);
}

// Switching on fits the label at once if it has a peer; switching off keeps the current bounds,
// since AdjustBounds then returns early.
void TLabel::SetAutoSize(bool value) {
  if (value == auto_size_) return;
  auto_size_ = value;
  AdjustBounds();
}

void TLabel::SetAlignment(TAlignment value) {
  if (value == alignment_) return;
  alignment_ = value;
  Changed(TControlChange::Options);
}

void TLabel::SetWordWrap(bool value) {
  if (value == word_wrap_) return;
  word_wrap_ = value;
  Changed(TControlChange::Options);
  // Has an effect only when wrapping was switched off, which lets an auto-sized label be fitted
  // again.
  AdjustBounds();
}

void TLabel::SetTransparent(bool value) {
  if (value == transparent_) return;
  transparent_ = value;
  Changed(TControlChange::Options);
}

void TLabel::CreatePeer() {
  TControl::CreatePeer();
  // Text is measured through the peer, so a caption set before one existed is first fitted here.
  AdjustBounds();
}

void TLabel::Notification(TComponent* AComponent, TOperation Operation) {
  TControl::Notification(AComponent, Operation);
  // Without this the pointer would dangle once the linked component is gone.
  if (Operation == TOperation::opRemove && AComponent == FocusControl) FocusControl = nullptr;
}

void TLabel::FontChanged() {
  TControl::FontChanged();
  AdjustBounds();
}

// Fits the label to its caption as the peer measures it. Without a peer, as under the headless
// backend, or when measuring fails, the bounds stay as they are, so callers need not check first.
void TLabel::AdjustBounds() {
  // A word-wrapped label keeps its width and grows downwards only, which needs line
  // breaking the model does not know; it keeps its stored size.
  if (!auto_size_ || word_wrap_ || Peer() == nullptr) return;
  int width = 0, height = 0;
  if (!Peer()->MeasureText(Caption(), width, height)) return;
  int left = Left();
  // Keeps the right edge in place: left 10, width 65 and a measured width of 40 give left 35, and
  // the edge stays at 75. Other alignments keep the left edge.
  if (alignment_ == taRightJustify) left += Width() - width;
  SetBounds(left, Top(), width, height);
}

// ---- TEdit ----------------------------------------------------------------------------------

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 121, 21);
}

void TEdit::SetMaxLength(int value) {
  // Clamped before the comparison, so a negative value counts as 0 and changes nothing when the
  // limit is already 0.
  value = std::max(value, 0);
  if (value == max_length_) return;
  max_length_ = value;
  Changed(TControlChange::Options);
}

void TEdit::SetReadOnly(bool value) {
  if (value == read_only_) return;
  read_only_ = value;
  Changed(TControlChange::Options);
}

void TEdit::SetPasswordChar(char value) {
  if (value == password_char_) return;
  password_char_ = value;
  Changed(TControlChange::Options);
}

void TEdit::TextChanged() {
  if (OnChange) OnChange(this);
}

// ---- TComboBox ------------------------------------------------------------------------------

TComboBox::TComboBox(TComponent* AOwner)
    : TWinControl(AOwner), items_(std::make_unique<TControlStrings>(*this, &ItemsChanged)) {
  SetBounds(0, 0, 145, 21);
}

void TComboBox::ItemsChanged(TControl& control) {
  // The cast holds because the constructor gives the list this function together with *this. The
  // text is left alone when items change.
  auto& combo = static_cast<TComboBox&>(control);
  combo.Changed(TControlChange::Items);
}

// The index is not stored but searched for on each call: the first item exactly equal to the text,
// letter case included, or -1. With items a, b, b and the text b it is 1. Editing the items can
// therefore change the index while the text stays the same.
int TComboBox::ItemIndex() const {
  std::string text = Text();
  const auto& lines = items_->Lines();
  auto it = std::find(lines.begin(), lines.end(), text);
  return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

// Selecting means taking over the item's text, from which ItemIndex works the index out. A
// negative value clears the text; one past the last item throws from Get before the text changes.
void TComboBox::SetItemIndex(int value) {
  if (value < 0) {
    SetText("");
    return;
  }
  SetText(items_->Get(value));
}

void TComboBox::SetStyle(TComboBoxStyle value) {
  if (value == style_) return;
  style_ = value;
  Changed(TControlChange::Options);
}

void TComboBox::SetItemHeight(int value) {
  if (value == item_height_) return;
  item_height_ = value;
  Changed(TControlChange::Options);
}

void TComboBox::SetDropDownCount(int value) {
  if (value == drop_down_count_) return;
  drop_down_count_ = value;
  Changed(TControlChange::Options);
}

void TComboBox::SetMaxLength(int value) {
  value = std::max(value, 0);
  if (value == max_length_) return;
  max_length_ = value;
  Changed(TControlChange::Options);
}

void TComboBox::TextChanged() {
  if (OnChange) OnChange(this);
}

// ---- TMemo ----------------------------------------------------------------------------------

// The memo's lines. A line stored with line breaks in it becomes several lines, as it would
// in the text box.
class TMemo::TMemoLines : public TStrings {
 public:
  explicit TMemoLines(TMemo& memo) : memo_(memo) {}

  int Count() const override {
    // Also serves Get, Put, Insert and Delete, which call Count() for their bounds check before
    // they touch lines_. Without it they would check and edit outdated lines.
    memo_.SyncFromPeer();
    return static_cast<int>(lines_.size());
  }
  std::string Get(int index) const override {
    Check(index, Count());
    return lines_[index];
  }
  void Put(int index, const std::string& text) override {
    Check(index, Count());
    std::vector<std::string> split = Split(text);
    // The old line goes first and its replacements take its place: putting "x" LF "y" at index 1
    // of a, b, c gives a, x, y, c.
    lines_.erase(lines_.begin() + index);
    lines_.insert(lines_.begin() + index, split.begin(), split.end());
    memo_.LinesChanged();
  }
  void Insert(int index, const std::string& text) override {
    // The extra 1 admits an index just past the last line, which appends.
    Check(index, Count() + 1);
    std::vector<std::string> split = Split(text);
    lines_.insert(lines_.begin() + index, split.begin(), split.end());
    memo_.LinesChanged();
  }
  void Delete(int index) override {
    Check(index, Count());
    lines_.erase(lines_.begin() + index);
    memo_.LinesChanged();
  }
  void Clear() override {
    // Settles a pending peer text first; with its flag still set, the next read would bring the
    // old text back into the cleared list.
    memo_.SyncFromPeer();
    lines_.clear();
    memo_.LinesChanged();
  }

  // Copies another list in one change, not one per line.
  void Assign(const TPersistent* Source) override {
    const auto* source = dynamic_cast<const TStrings*>(Source);
    if (source == nullptr || source == this) {
      TStrings::Assign(Source);
      return;
    }
    // Collected aside, so lines_ stays untouched if reading the source throws.
    std::vector<std::string> lines;
    int count = source->Count();
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> split = Split(source->Get(i));
      lines.insert(lines.end(), split.begin(), split.end());
    }
    // Takes up the pending flag, so the peer's older text cannot replace the new lines at the next
    // read.
    memo_.SyncFromPeer();
    lines_ = std::move(lines);
    memo_.LinesChanged();
  }

  // Replaces every line by the text as a text box holds it.
  void Load(std::string_view text) { lines_ = SplitText(text); }
  // The separator goes between lines only: a and b joined by CR LF end without a break. It reads
  // lines_ as they stand, so callers sync first.
  std::string Join(std::string_view separator) const {
    std::string text;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (i > 0) text += separator;
      text += lines_[i];
    }
    return text;
  }

 private:
  static void Check(int index, int limit) {
    if (index < 0 || index >= limit) throw EListError(ListIndexErrorText(index));
  }
  // Text split at CR LF, CR or LF, with a last empty line dropped ("a" CR LF is one line).
  // Unlike a string list's text, a memo's does not end at a NUL.
  static std::vector<std::string> SplitText(std::string_view text) {
    std::vector<std::string> lines;
    size_t offset = 0;
    std::string_view line;
    while (NextLine(text, offset, line)) lines.emplace_back(line);
    return lines;
  }
  // One line as stored: line breaks in it make several lines, a bare break one empty line.
  static std::vector<std::string> Split(const std::string& text) {
    // Also catches the empty text, which has to stay one empty line; SplitText returns no lines
    // for it, and an inserted blank line would vanish.
    if (text.find_first_of("\r\n") == std::string::npos) return {text};
    std::vector<std::string> lines = SplitText(text);
    if (lines.empty()) lines.emplace_back();
    return lines;
  }

  TMemo& memo_;
  friend class TMemo;
  std::vector<std::string> lines_;
};

TMemo::TMemo(TComponent* AOwner)
    : TWinControl(AOwner), lines_(std::make_unique<TMemoLines>(*this)) {
  SetBounds(0, 0, 185, 89);
}

TMemo::~TMemo() = default;

TStrings* TMemo::Lines() const {
  return lines_.get();
}

void TMemo::SetLines(const TStrings* value) {
  lines_->Assign(value);
}

// Fetches the peer's text only while text_from_peer_ is set, so repeated reads cost nothing.
// Without a peer the flag stays as it is and the stored lines are used. No OnChange is raised from
// here.
void TMemo::SyncFromPeer() const {
  if (!text_from_peer_ || Peer() == nullptr) return;
  // Cleared before the peer is read, so a call that comes back here meanwhile returns at once.
  text_from_peer_ = false;
  lines_->Load(Peer()->ReadText());
}

// Ends each edit made through the list or SetText. It must run after lines_ is final, because an
// OnChange handler may read the text.
void TMemo::LinesChanged() {
  Changed(TControlChange::Items);
  TextChanged();
}

std::string TMemo::GetText() const {
  SyncFromPeer();
  return lines_->Join("\r\n");
}

void TMemo::SetText(const std::string& value) {
  // The text fetched here is replaced at once; the call matters for clearing the pending flag,
  // which would otherwise let the next read undo this assignment.
  SyncFromPeer();
  lines_->Load(value);
  LinesChanged();
}

std::string TMemo::DisplayText() const {
  SyncFromPeer();
  return lines_->Join("\n");
}

void TMemo::TextChanged() {
  if (OnChange) OnChange(this);
}

void TMemo::SetScrollBars(TScrollStyle value) {
  if (value == scroll_bars_) return;
  scroll_bars_ = value;
  Changed(TControlChange::Options);
}

void TMemo::SetWordWrap(bool value) {
  if (value == word_wrap_) return;
  word_wrap_ = value;
  Changed(TControlChange::Options);
}

void TMemo::SetWantReturns(bool value) {
  if (value == want_returns_) return;
  want_returns_ = value;
  Changed(TControlChange::Options);
}

void TMemo::SetWantTabs(bool value) {
  if (value == want_tabs_) return;
  want_tabs_ = value;
  Changed(TControlChange::Options);
}

void TMemo::SetReadOnly(bool value) {
  if (value == read_only_) return;
  read_only_ = value;
  Changed(TControlChange::Options);
}

// ---- TButton, TBitBtn -----------------------------------------------------------------------

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 75, 25);
}

void TButton::SetDefault(bool value) {
  if (value == default_) return;
  default_ = value;
  Changed(TControlChange::Options);
}

void TButton::SetCancel(bool value) {
  if (value == cancel_) return;
  cancel_ = value;
  Changed(TControlChange::Options);
}

void TButton::Click() {
  // The form gets its result before the base class's Click, so code run from there finds it set
  // and can still change it. With mrNone, or without a form, only the base click happens.
  if (modal_result_ != mrNone) {
    if (TForm* form = ParentForm()) form->SetModalResult(modal_result_);
  }
  TWinControl::Click();
}

TBitBtn::TBitBtn(TComponent* AOwner) : TButton(AOwner) {}

namespace {

TModalResult KindModalResult(TBitBtnKind kind) {
  // Indexed by the kind's value, so the order has to match the names published for Kind below:
  // entry 4, mrYes, belongs to bkYes. bkHelp and bkClose carry no modal result.
  static const TModalResult results[] = {mrNone, mrOk,    mrCancel, mrNone,   mrYes, mrNo,
                                         mrNone, mrAbort, mrRetry,  mrIgnore, mrAll};
  return results[kind];
}

bool KindIsDefault(TBitBtnKind kind) {
  return kind == bkOK || kind == bkYes;
}

bool KindIsCancel(TBitBtnKind kind) {
  return kind == bkCancel || kind == bkNo;
}

}  // namespace

// Gives the stored kind only while the button still has that kind's properties: a bkOK button
// whose Default is switched off, or whose modal result is changed, reads as bkCustom.
TBitBtnKind TBitBtn::Kind() const {
  if (kind_ == bkCustom) return bkCustom;
  const bool still_the_kind = ModalResult() == KindModalResult(kind_) &&
                              (!KindIsDefault(kind_) || Default()) &&
                              (!KindIsCancel(kind_) || Cancel());
  return still_the_kind ? kind_ : bkCustom;
}

void TBitBtn::SetKind(TBitBtnKind value) {
  // Compared with Kind() and not kind_, so setting bkOK again on a button that has drifted to
  // bkCustom restores its modal result and Default.
  if (value == Kind()) return;
  kind_ = value;
  if (kind_ != bkCustom) SetModalResult(KindModalResult(kind_));
  if (KindIsDefault(kind_)) SetDefault(true);
  if (KindIsCancel(kind_)) SetCancel(true);
}

// ---- TBevel ---------------------------------------------------------------------------------

TBevel::TBevel(TComponent* AOwner) : TControl(AOwner) {
  SetBounds(0, 0, 50, 50);
}

void TBevel::SetShape(TBevelShape value) {
  if (value == shape_) return;
  shape_ = value;
  Changed(TControlChange::Options);
}

void TBevel::SetStyle(TBevelStyle value) {
  if (value == style_) return;
  style_ = value;
  Changed(TControlChange::Options);
}

// ---- Published properties -------------------------------------------------------------------

namespace {
// Defined ahead of kLabelClass, which uses it: namespace-scope objects like these are initialized
// in the order they appear in the file.
const TEnumInfo kAlignmentNames{"taLeftJustify", "taRightJustify", "taCenter"};

const TClassInfo& kLabelClass =
    PublishClass<TLabel, TControl>("TLabel")
        .String("Caption", &TControl::Caption, &TControl::SetCaption)
        .Boolean("AutoSize", &TLabel::AutoSize, &TLabel::SetAutoSize)
        .Default(true)
        .Enum("Alignment", &TLabel::Alignment, &TLabel::SetAlignment, kAlignmentNames)
        .Default(taLeftJustify)
        .Boolean("WordWrap", &TLabel::WordWrap, &TLabel::SetWordWrap)
        .Default(false)
        .Boolean("Transparent", &TLabel::Transparent, &TLabel::SetTransparent)
        .Default(false)
        .Component("FocusControl", &TLabel::FocusControl);

// A character property is stored as a text of one character; NUL, the default, as none.
std::string PasswordCharText(TEdit& edit) {
  return edit.PasswordChar() == '\0' ? std::string() : std::string(1, edit.PasswordChar());
}
// Only the first character counts: "**" sets '*', and an empty text sets NUL.
void SetPasswordCharText(TEdit& edit, const std::string& text) {
  edit.SetPasswordChar(text.empty() ? '\0' : text.front());
}

const TClassInfo& kEditClass = PublishClass<TEdit, TWinControl>("TEdit")
                                   .String("Text", &TControl::Text, &TControl::SetText)
                                   .Integer("MaxLength", &TEdit::MaxLength, &TEdit::SetMaxLength)
                                   .Default(0)
                                   .Boolean("ReadOnly", &TEdit::ReadOnly, &TEdit::SetReadOnly)
                                   .Default(false)
                                   .String("PasswordChar", PasswordCharText, SetPasswordCharText)
                                   .Event("OnChange", &TEdit::OnChange);

// Items has a getter and no setter: the list is edited in place, and its callback reports the
// change to the combo box.
const TClassInfo& kComboBoxClass =
    PublishClass<TComboBox, TWinControl>("TComboBox")
        .Enum(
            "Style", &TComboBox::Style, &TComboBox::SetStyle,
            {"csDropDown", "csSimple", "csDropDownList", "csOwnerDrawFixed", "csOwnerDrawVariable"})
        .Default(csDropDown)
        .Integer("DropDownCount", &TComboBox::DropDownCount, &TComboBox::SetDropDownCount)
        .Default(8)
        .Integer("ItemHeight", &TComboBox::ItemHeight, &TComboBox::SetItemHeight)
        .Object("Items", &TComboBox::Items)
        .Integer("MaxLength", &TComboBox::MaxLength, &TComboBox::SetMaxLength)
        .Default(0)
        .String("Text", &TControl::Text, &TControl::SetText)
        .Event("OnChange", &TComboBox::OnChange);

// Lines is likewise edited in place, through TMemoLines, so line breaks inside an added line are
// split there too.
const TClassInfo& kMemoClass =
    PublishClass<TMemo, TWinControl>("TMemo")
        .Object("Lines", &TMemo::Lines)
        .Boolean("ReadOnly", &TMemo::ReadOnly, &TMemo::SetReadOnly)
        .Default(false)
        .Enum("ScrollBars", &TMemo::ScrollBars, &TMemo::SetScrollBars,
              {"ssNone", "ssHorizontal", "ssVertical", "ssBoth"})
        .Default(ssNone)
        .Boolean("WantReturns", &TMemo::WantReturns, &TMemo::SetWantReturns)
        .Default(true)
        .Boolean("WantTabs", &TMemo::WantTabs, &TMemo::SetWantTabs)
        .Default(false)
        .Boolean("WordWrap", &TMemo::WordWrap, &TMemo::SetWordWrap)
        .Default(true)
        .Event("OnChange", &TMemo::OnChange);

const TClassInfo& kButtonClass =
    PublishClass<TButton, TWinControl>("TButton")
        .Boolean("Cancel", &TButton::Cancel, &TButton::SetCancel)
        .Default(false)
        .String("Caption", &TControl::Caption, &TControl::SetCaption)
        .Boolean("Default", &TButton::Default, &TButton::SetDefault)
        .Default(false)
        .Integer("ModalResult", &TButton::ModalResult, &TButton::SetModalResult)
        .Default(mrNone);

// Kind is read through its getter, so a button adjusted away from its kind is published as
// bkCustom.
const TClassInfo& kBitBtnClass =
    PublishClass<TBitBtn, TButton>("TBitBtn")
        .Enum("Kind", &TBitBtn::Kind, &TBitBtn::SetKind,
              {"bkCustom", "bkOK", "bkCancel", "bkHelp", "bkYes", "bkNo", "bkClose", "bkAbort",
               "bkRetry", "bkIgnore", "bkAll"})
        .Default(bkCustom);

const TClassInfo& kBevelClass =
    PublishClass<TBevel, TControl>("TBevel")
        .Enum("Shape", &TBevel::Shape, &TBevel::SetShape,
              {"bsBox", "bsFrame", "bsTopLine", "bsBottomLine", "bsLeftLine", "bsRightLine",
               "bsSpacer"})
        .Default(bsBox)
        .Enum("Style", &TBevel::Style, &TBevel::SetStyle, {"bsLowered", "bsRaised"})
        .Default(bsLowered);
}  // namespace

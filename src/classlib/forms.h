// Forms of the class library stand-in: a top-level window with a caption, a position, a
// client area, a border and border icons, shown modelessly or modally, read from a form
// description registered under its class name. The keys every form handles itself (Enter for
// the default button, Escape for the cancel button, Tab through the tab order) and the close
// box are handled here, the same for every backend.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "classlib/controls.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

class TButton;

// A form description that is not linked into the program.
KV_DECLARE_EXCEPTION(EResNotFound, Exception);

enum TFormBorderStyle : uint8_t {
  bsNone,
  bsSingle,
  bsSizeable,
  bsDialog,
  bsToolWindow,
  bsSizeToolWin
};
enum TBorderIcon : uint8_t { biSystemMenu, biMinimize, biMaximize, biHelp };
// A set of TBorderIcon: bit (1 << icon).
using TBorderIcons = uint32_t;

namespace kvcl {

inline constexpr TBorderIcons BorderIconBit(TBorderIcon icon) {
  return 1u << icon;
}

}  // namespace kvcl

enum TPosition : uint8_t {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter
};
enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  // A form's Width and Height are its client area: the window system adds its frame outside.
  int ClientWidth() const { return Width(); }
  void SetClientWidth(int value) { SetWidth(value); }
  int ClientHeight() const { return Height(); }
  void SetClientHeight(int value) { SetHeight(value); }

  TFormBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TFormBorderStyle value);
  TBorderIcons BorderIcons() const { return border_icons_; }
  void SetBorderIcons(TBorderIcons value);
  bool HasBorderIcon(TBorderIcon icon) const {
    return (border_icons_ & kvcl::BorderIconBit(icon)) != 0;
  }
  TPosition Position() const { return position_; }
  void SetPosition(TPosition value);
  TColor Color() const { return color_; }
  void SetColor(TColor value);

  // The control with the focus, or nullptr; not owned.
  TWinControl* ActiveControl() const { return active_control_; }
  void SetActiveControl(TWinControl* value);

  TModalResult ModalResult() const { return modal_result_; }
  void SetModalResult(TModalResult value) { modal_result_ = value; }
  // True while ShowModal runs.
  bool Modal() const { return modal_; }

  void Show();
  void Hide();
  void SetVisible(bool value) override;
  // Shows the form and handles messages until ModalResult is set (a button, Close, the close
  // box, Escape); hides it and returns the result. A terminated application ends it with
  // mrCancel.
  int ShowModal();
  // A modal form ends with mrCancel; another form hides, and the main form ends the program.
  void Close();

  // A key the focused control did not take: Enter presses the focused button or else the
  // default button, Escape the cancel button, Tab moves the focus. True when handled.
  bool DialogKey(int key, bool shift = false);
  TButton* DefaultButton() const;
  TButton* CancelButton() const;
  // The next (or previous) control in tab order after current that can take the focus.
  TWinControl* FindNextControl(TWinControl* current, bool forward) const;
  void SelectNext(TWinControl* current, bool forward);

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

  bool CloseQuery();
  void Notification(TComponent* AComponent, TOperation Operation) override;

 protected:
  // Reads the form description registered for class_name into this form (the form's own
  // properties, its controls and components, events bound to its methods), then fires
  // OnCreate. A form class calls it from its constructor.
  void InitInheritedComponent(const std::string& class_name);
  // Fires OnCreate / OnDestroy once. A form class whose OnDestroy handler uses its own
  // members calls DoDestroy first thing in its destructor.
  void DoCreate();
  void DoDestroy();

 private:
  friend class TWinControl;
  void ControlRemoved(TControl* control);
  // Runs OnCloseQuery and OnClose for a modal form about to end; false keeps it open.
  bool CloseModal();
  void FocusFirstControl();

  TFormBorderStyle border_style_ = bsSizeable;
  TBorderIcons border_icons_ = kvcl::BorderIconBit(biSystemMenu) | kvcl::BorderIconBit(biMinimize) |
                               kvcl::BorderIconBit(biMaximize);
  TPosition position_ = poDesigned;
  TColor color_ = clBtnFace;
  TWinControl* active_control_ = nullptr;
  TModalResult modal_result_ = mrNone;
  bool modal_ = false;
  bool destroy_fired_ = false;
};

namespace kvcl {

// Form descriptions linked into the program, by the class name of their root object
// ("TForm1"). The build embeds each .dfm file and registers it at start-up.
void RegisterFormResource(const std::string& class_name, const std::string& text);
// The description for class_name, if one is registered.
std::optional<std::string> FindFormResource(const std::string& class_name);
// Removes the description; returns what was registered.
std::optional<std::string> UnregisterFormResource(const std::string& class_name);

}  // namespace kvcl

KV_PUBLIC_END

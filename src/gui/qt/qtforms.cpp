// The forms backend on Qt widgets: one widget per control at the control's pixel bounds, a
// fixed-size top-level window per form, user edits reported back to the model, and the keys
// a control does not take handed to its form.
#include <QApplication>
#include <QCloseEvent>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>

#include <functional>
#include <limits>
#include <memory>

#include "classlib/application.h"
#include "classlib/forms.h"
#include "classlib/formsbackend.h"
#include "classlib/stdctrls.h"
#include "gui/qt/qtbackend.h"
#include "gui/qt/qtforms.h"

using namespace kvcl;

namespace {

const char* const kControlProperty = "kvControl";

// Runs an event handler of the program; what it raises is shown by the application object,
// and the window goes on, as the class library's window procedures do.
void RunHandler(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    ApplicationInstance()->ShowException(e);
  }
}

QString ToQt(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string FromQt(const QString& text) {
  return text.toUtf8().toStdString();
}

// The virtual key of a key the forms layer handles, or 0.
int DialogKeyOf(const QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    default:
      return 0;
  }
}

// Hands a key to the control's form; true when the form used it.
bool SendDialogKey(TControl& control, const QKeyEvent* event) {
  int key = DialogKeyOf(event);
  TForm* form = control.ParentForm();
  if (key == 0 || form == nullptr) return false;
  bool handled = false;
  RunHandler(
      [&] { handled = form->DialogKey(key, (event->modifiers() & Qt::ShiftModifier) != 0); });
  return handled;
}

// Colours of the class library (0x00BBGGRR) that are not system colours.
bool PlainColor(TColor color, QColor& out) {
  if (color < 0) return false;
  out = QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
  return true;
}

// ---- peers ------------------------------------------------------------------------------------

class QtPeer : public TControlPeer {
 public:
  QtPeer(TControl& control, QWidget* widget) : control_(control), widget_(widget) {
    widget->setProperty(kControlProperty,
                        QVariant::fromValue(reinterpret_cast<quintptr>(&control)));
    widget->setObjectName(ToQt(control.Name()));
  }
  ~QtPeer() override {
    if (!widget_) return;
    // The control is going away: nothing the widget does from now on may reach it.
    widget_->blockSignals(true);
    for (QObject* child : widget_->findChildren<QObject*>()) child->blockSignals(true);
    delete widget_.data();
  }

  QWidget* Widget() const { return widget_; }

  // Copies everything the widget shows from the control.
  void ApplyAll() {
    ApplyFont();
    ApplyOptions();
    ApplyItems();
    ApplyText();
    ApplyBounds();
    widget_->setEnabled(control_.Enabled());
    ApplyVisible();
  }

  void Changed(TControlChange what) override {
    if (!widget_) return;
    switch (what) {
      case TControlChange::Bounds:
        ApplyBounds();
        break;
      case TControlChange::Text:
        ApplyText();
        break;
      case TControlChange::Enabled:
        widget_->setEnabled(control_.Enabled());
        break;
      case TControlChange::Visible:
        ApplyVisible();
        break;
      case TControlChange::Font:
        ApplyFont();
        break;
      case TControlChange::Items:
        ApplyItems();
        break;
      case TControlChange::Options:
        ApplyOptions();
        break;
    }
  }

  void SetFocus() override {
    if (widget_) widget_->setFocus(Qt::OtherFocusReason);
  }
  bool Focused() const override {
    if (!widget_) return false;
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && (focus == widget_ || widget_->isAncestorOf(focus));
  }

 protected:
  virtual void ApplyBounds() {
    widget_->setGeometry(control_.Left(), control_.Top(), control_.Width(), control_.Height());
  }
  virtual void ApplyText() {}
  virtual void ApplyVisible() { widget_->setVisible(control_.Visible()); }
  virtual void ApplyFont() {
    widget_->setFont(QtFontFor(*control_.Font()));
    QColor color;
    QPalette palette = widget_->palette();
    QPalette standard = QApplication::palette(widget_);
    bool plain = PlainColor(control_.Font()->Color(), color);
    // The font's colour is for enabled text only: a disabled control keeps the style's greyed
    // text, so the user sees that it cannot be used.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, role, plain ? color : standard.color(group, role));
      palette.setColor(QPalette::Disabled, role, standard.color(QPalette::Disabled, role));
    }
    widget_->setPalette(palette);
  }
  virtual void ApplyItems() {}
  virtual void ApplyOptions() {}

  // Puts the windowed children of this control in the widgets' focus chain in tab order;
  // controls without TabStop take the focus by click only.
  void ApplyTabOrder() {
    auto* container = dynamic_cast<TWinControl*>(&control_);
    if (container == nullptr) return;
    QWidget* previous = nullptr;
    for (TWinControl* child : container->TabList()) {
      QWidget* widget = QtWidgetOf(child);
      if (widget == nullptr) continue;
      widget->setFocusPolicy(child->TabStop() ? Qt::StrongFocus : Qt::ClickFocus);
      if (previous != nullptr) QWidget::setTabOrder(previous, widget);
      previous = widget;
    }
  }

  TControl& control_;
  QPointer<QWidget> widget_;
};

// Hands the dialog keys a widget does not use (Enter and Escape in an edit box of a combo
// box, Enter in a memo that does not want returns) to the form.
class DialogKeyFilter : public QObject {
 public:
  DialogKeyFilter(TControl& control, std::function<bool(const QKeyEvent*)> wanted)
      : control_(control), wanted_(std::move(wanted)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (DialogKeyOf(key) == 0 || !wanted_(key)) return false;
    return SendDialogKey(control_, key);
  }

 private:
  TControl& control_;
  std::function<bool(const QKeyEvent*)> wanted_;
};

// ---- the form's window

class FormWindow : public QWidget {
 public:
  explicit FormWindow(TForm& form) : QWidget(nullptr), form_(form) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // A key reaches the window when the focused control did not take it.
    if (SendDialogKey(form_, event)) {
      event->accept();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    // The close box: the form decides (a modal form ends with Cancel, the main form ends the
    // program); the model hides the window.
    event->ignore();
    RunHandler([this] { form_.Close(); });
  }

 private:
  TForm& form_;
};

class FormPeer : public QtPeer {
 public:
  explicit FormPeer(TForm& form) : QtPeer(form, new FormWindow(form)), form_(form) {}

 protected:
  void ApplyBounds() override {
    bool fixed = form_.BorderStyle() != bsSizeable && form_.BorderStyle() != bsSizeToolWin;
    if (fixed)
      widget_->setFixedSize(form_.ClientWidth(), form_.ClientHeight());
    else
      widget_->resize(form_.ClientWidth(), form_.ClientHeight());
    if (form_.Position() == poDesigned) {
      widget_->move(form_.Left(), form_.Top());
    } else if (form_.Position() == poScreenCenter && widget_->screen() != nullptr) {
      QRect screen = widget_->screen()->availableGeometry();
      widget_->move(screen.center() - QPoint(form_.ClientWidth() / 2, form_.ClientHeight() / 2));
    }
  }
  void ApplyText() override { widget_->setWindowTitle(ToQt(form_.Caption())); }
  void ApplyVisible() override {
    if (!form_.Visible()) {
      widget_->hide();
      return;
    }
    widget_->setWindowModality(form_.Modal() ? Qt::ApplicationModal : Qt::NonModal);
    widget_->show();
    widget_->raise();
    widget_->activateWindow();
  }
  void ApplyOptions() override {
    Qt::WindowFlags flags = WindowFlags();
    if (widget_->windowFlags() != flags) {
      bool shown = widget_->isVisible();
      widget_->setWindowFlags(flags);  // hides the window
      if (shown) widget_->show();
    }
    QColor color;
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::Window, PlainColor(form_.Color(), color)
                                           ? color
                                           : QApplication::palette().color(QPalette::Window));
    widget_->setPalette(palette);
    widget_->setAutoFillBackground(true);
    ApplyTabOrder();
    ApplyBounds();
  }

 private:
  Qt::WindowFlags WindowFlags() const {
    TFormBorderStyle style = form_.BorderStyle();
    if (style == bsNone) return Qt::Window | Qt::FramelessWindowHint;
    Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    flags |= (style == bsDialog)                                 ? Qt::Dialog
             : (style == bsToolWindow || style == bsSizeToolWin) ? Qt::Tool
                                                                 : Qt::Window;
    if (form_.HasBorderIcon(biSystemMenu))
      flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    // A dialog border has neither minimise nor maximise box, whatever the icons say.
    if (style != bsDialog && form_.HasBorderIcon(biSystemMenu)) {
      if (form_.HasBorderIcon(biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
      if (form_.HasBorderIcon(biMaximize) && (style == bsSizeable || style == bsSizeToolWin))
        flags |= Qt::WindowMaximizeButtonHint;
    }
    if (form_.HasBorderIcon(biHelp)) flags |= Qt::WindowContextHelpButtonHint;
    return flags;
  }

  TForm& form_;
};

// ---- controls

class LabelPeer : public QtPeer {
 public:
  LabelPeer(TLabel& label, QWidget* parent) : QtPeer(label, new QLabel(parent)), label_(label) {
    Label()->setTextFormat(Qt::PlainText);
    widget_->lower();  // drawn on the parent, beneath the windowed controls
  }
  bool MeasureText(const std::string& text, int& width, int& height) override {
    QFontMetrics metrics(QtFontFor(*label_.Font()));
    QSize size = metrics.size(Qt::TextSingleLine | Qt::TextExpandTabs, ToQt(text));
    width = size.width();
    height = std::max(size.height(), metrics.height());
    return true;
  }

 protected:
  void ApplyText() override { Label()->setText(ToQt(label_.Caption())); }
  void ApplyOptions() override {
    Qt::Alignment horizontal = label_.Alignment() == taRightJustify ? Qt::AlignRight
                               : label_.Alignment() == taCenter     ? Qt::AlignHCenter
                                                                    : Qt::AlignLeft;
    Label()->setAlignment(horizontal | Qt::AlignTop);
    Label()->setWordWrap(label_.WordWrap());
  }

 private:
  QLabel* Label() const { return static_cast<QLabel*>(widget_.data()); }
  TLabel& label_;
};

class EditPeer : public QtPeer {
 public:
  EditPeer(TEdit& edit, QWidget* parent) : QtPeer(edit, new QLineEdit(parent)), edit_(edit) {
    QObject::connect(LineEdit(), &QLineEdit::textEdited,
                     [this] { RunHandler([this] { edit_.PeerTextChanged(); }); });
  }
  std::string ReadText() override { return FromQt(LineEdit()->text()); }

 protected:
  void ApplyText() override {
    QString text = ToQt(edit_.Text());
    if (LineEdit()->text() != text) LineEdit()->setText(text);
  }
  void ApplyOptions() override {
    LineEdit()->setMaxLength(edit_.MaxLength() > 0 ? edit_.MaxLength()
                                                   : std::numeric_limits<int>::max());
    LineEdit()->setReadOnly(edit_.ReadOnly());
    // Qt draws its own mask character; what matters is that the text is never shown (nor
    // copied out of the box, which Qt refuses in this mode).
    LineEdit()->setEchoMode(edit_.PasswordChar() != '\0' ? QLineEdit::Password : QLineEdit::Normal);
  }

 private:
  QLineEdit* LineEdit() const { return static_cast<QLineEdit*>(widget_.data()); }
  TEdit& edit_;
};

class ComboBoxPeer : public QtPeer {
 public:
  ComboBoxPeer(TComboBox& combo, QWidget* parent)
      : QtPeer(combo, new QComboBox(parent)),
        combo_(combo),
        keys_(combo, [this](const QKeyEvent*) { return !Combo()->view()->isVisible(); }) {
    Combo()->setInsertPolicy(QComboBox::NoInsert);
    Combo()->installEventFilter(&keys_);
    QObject::connect(Combo(), &QComboBox::activated, [this](int) { UserChanged(); });
  }
  ~ComboBoxPeer() override {
    if (widget_) Combo()->removeEventFilter(&keys_);
    if (widget_ && Combo()->lineEdit() != nullptr) Combo()->lineEdit()->removeEventFilter(&keys_);
  }
  std::string ReadText() override { return FromQt(Combo()->currentText()); }

 protected:
  void ApplyText() override {
    QString text = ToQt(combo_.Text());
    if (Combo()->isEditable()) {
      if (Combo()->currentText() != text) Combo()->setEditText(text);
    } else {
      Combo()->setCurrentIndex(Combo()->findText(text, Qt::MatchExactly));
    }
  }
  void ApplyItems() override {
    QStringList items;
    for (const std::string& item : static_cast<TControlStrings*>(combo_.Items())->Lines())
      items << ToQt(item);
    // Filling the list must not pick a row: the text stays what the model holds.
    Combo()->blockSignals(true);
    Combo()->clear();
    Combo()->addItems(items);
    Combo()->setCurrentIndex(-1);
    Combo()->blockSignals(false);
    ApplyText();
  }
  void ApplyOptions() override {
    bool editable = combo_.Style() != csDropDownList;
    if (Combo()->isEditable() != editable) {
      Combo()->setEditable(editable);
      if (QLineEdit* line = Combo()->lineEdit()) {
        line->installEventFilter(&keys_);
        QObject::connect(line, &QLineEdit::textEdited, [this] { UserChanged(); });
      }
      ApplyText();
    }
    if (QLineEdit* line = Combo()->lineEdit())
      line->setMaxLength(combo_.MaxLength() > 0 ? combo_.MaxLength()
                                                : std::numeric_limits<int>::max());
    Combo()->setMaxVisibleItems(std::max(combo_.DropDownCount(), 1));
  }

 private:
  void UserChanged() {
    RunHandler([this] { combo_.PeerTextChanged(); });
  }
  QComboBox* Combo() const { return static_cast<QComboBox*>(widget_.data()); }
  TComboBox& combo_;
  DialogKeyFilter keys_;
};

class MemoPeer : public QtPeer {
 public:
  MemoPeer(TMemo& memo, QWidget* parent)
      : QtPeer(memo, new QPlainTextEdit(parent)),
        memo_(memo),
        keys_(memo, [this](const QKeyEvent* key) {
          return DialogKeyOf(key) == VK_ESCAPE || !memo_.WantReturns();
        }) {
    Edit()->installEventFilter(&keys_);
    QObject::connect(Edit(), &QPlainTextEdit::textChanged, [this] {
      if (!pushing_) RunHandler([this] { memo_.PeerTextChanged(); });
    });
  }
  ~MemoPeer() override {
    if (widget_) Edit()->removeEventFilter(&keys_);
  }
  std::string ReadText() override { return FromQt(Edit()->toPlainText()); }

 protected:
  void ApplyItems() override {
    pushing_ = true;
    Edit()->setPlainText(ToQt(memo_.DisplayText()));
    pushing_ = false;
  }
  void ApplyText() override { ApplyItems(); }
  void ApplyOptions() override {
    Edit()->setLineWrapMode(memo_.WrapsLines() ? QPlainTextEdit::WidgetWidth
                                               : QPlainTextEdit::NoWrap);
    TScrollStyle bars = memo_.ScrollBars();
    Edit()->setHorizontalScrollBarPolicy(
        bars == ssHorizontal || bars == ssBoth ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    Edit()->setVerticalScrollBarPolicy(
        bars == ssVertical || bars == ssBoth ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    Edit()->setReadOnly(memo_.ReadOnly());
    Edit()->setTabChangesFocus(!memo_.WantTabs());
  }

 private:
  QPlainTextEdit* Edit() const { return static_cast<QPlainTextEdit*>(widget_.data()); }
  TMemo& memo_;
  DialogKeyFilter keys_;
  bool pushing_ = false;
};

class ButtonPeer : public QtPeer {
 public:
  ButtonPeer(TButton& button, QWidget* parent)
      : QtPeer(button, new QPushButton(parent)), button_(button) {
    Button()->setAutoDefault(false);  // Enter goes to the form, which presses the right button
    QObject::connect(Button(), &QPushButton::clicked,
                     [this] { RunHandler([this] { button_.Click(); }); });
  }

 protected:
  void ApplyText() override { Button()->setText(ToQt(button_.Caption())); }
  void ApplyOptions() override { Button()->setDefault(button_.Default()); }

 private:
  QPushButton* Button() const { return static_cast<QPushButton*>(widget_.data()); }
  TButton& button_;
};

// Draws a bevel the way the class library does: shadow and highlight lines, lowered or raised.
class BevelWidget : public QWidget {
 public:
  BevelWidget(TBevel& bevel, QWidget* parent) : QWidget(parent), bevel_(bevel) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor shadow = palette().color(QPalette::Dark);
    QColor light = palette().color(QPalette::Light);
    if (bevel_.Style() == bsRaised) std::swap(shadow, light);
    int w = width(), h = height();
    auto line = [&](QColor color, int x1, int y1, int x2, int y2) {
      painter.setPen(color);
      painter.drawLine(x1, y1, x2, y2);
    };
    switch (bevel_.Shape()) {
      case bsBox:
        line(shadow, 0, 0, w - 1, 0);
        line(shadow, 0, 0, 0, h - 1);
        line(light, w - 1, 0, w - 1, h - 1);
        line(light, 0, h - 1, w - 1, h - 1);
        break;
      case bsFrame:
        // An etched frame: a shadow rectangle with a highlight one a pixel down and right.
        painter.setPen(light);
        painter.drawRect(1, 1, w - 2, h - 2);
        painter.setPen(shadow);
        painter.drawRect(0, 0, w - 2, h - 2);
        break;
      case bsTopLine:
        line(shadow, 0, 0, w - 1, 0);
        line(light, 0, 1, w - 1, 1);
        break;
      case bsBottomLine:
        line(shadow, 0, h - 2, w - 1, h - 2);
        line(light, 0, h - 1, w - 1, h - 1);
        break;
      case bsLeftLine:
        line(shadow, 0, 0, 0, h - 1);
        line(light, 1, 0, 1, h - 1);
        break;
      case bsRightLine:
        line(shadow, w - 2, 0, w - 2, h - 1);
        line(light, w - 1, 0, w - 1, h - 1);
        break;
      case bsSpacer:
        break;
    }
  }

 private:
  TBevel& bevel_;
};

class BevelPeer : public QtPeer {
 public:
  BevelPeer(TBevel& bevel, QWidget* parent) : QtPeer(bevel, new BevelWidget(bevel, parent)) {
    widget_->lower();
  }

 protected:
  void ApplyOptions() override { widget_->update(); }
};

// A control of a class the backend does not know: an empty area at its bounds.
class PlainPeer : public QtPeer {
 public:
  PlainPeer(TControl& control, QWidget* parent) : QtPeer(control, new QWidget(parent)) {}
};

QtPeer* PeerOf(const TControl* control) {
  return control != nullptr ? dynamic_cast<QtPeer*>(control->Peer()) : nullptr;
}

std::unique_ptr<QtPeer> NewPeer(TControl& control) {
  if (auto* form = dynamic_cast<TForm*>(&control)) return std::make_unique<FormPeer>(*form);
  QWidget* parent = QtWidgetOf(control.Parent());
  if (parent == nullptr) return nullptr;  // a control without a shown parent has no widget
  if (auto* label = dynamic_cast<TLabel*>(&control))
    return std::make_unique<LabelPeer>(*label, parent);
  if (auto* edit = dynamic_cast<TEdit*>(&control)) return std::make_unique<EditPeer>(*edit, parent);
  if (auto* combo = dynamic_cast<TComboBox*>(&control))
    return std::make_unique<ComboBoxPeer>(*combo, parent);
  if (auto* memo = dynamic_cast<TMemo*>(&control)) return std::make_unique<MemoPeer>(*memo, parent);
  if (auto* button = dynamic_cast<TButton*>(&control))
    return std::make_unique<ButtonPeer>(*button, parent);
  if (auto* bevel = dynamic_cast<TBevel*>(&control))
    return std::make_unique<BevelPeer>(*bevel, parent);
  return std::make_unique<PlainPeer>(control, parent);
}

class QtFormsBackend : public TFormsBackend {
 public:
  std::unique_ptr<TControlPeer> CreatePeer(TControl& control) override {
    std::unique_ptr<QtPeer> peer = NewPeer(control);
    if (peer) peer->ApplyAll();
    return peer;
  }
  int MessageDialog(const TMessageDialogRequest& request) override {
    return ShowQtMessageDialog(request);
  }
};

}  // namespace

QWidget* QtWidgetOf(const TControl* control) {
  QtPeer* peer = PeerOf(control);
  return peer != nullptr ? peer->Widget() : nullptr;
}

TControl* QtControlOf(QWidget* widget) {
  for (; widget != nullptr; widget = widget->parentWidget()) {
    QVariant value = widget->property(kControlProperty);
    if (value.isValid()) return reinterpret_cast<TControl*>(value.value<quintptr>());
  }
  return nullptr;
}

std::unique_ptr<TFormsBackend> NewQtFormsBackend() {
  return std::make_unique<QtFormsBackend>();
}

void TrackQtFocus(QWidget* now) {
  // The focus moved by click, Tab or the program: the form's ActiveControl follows it.
  auto* control = dynamic_cast<TWinControl*>(QtControlOf(now));
  if (control == nullptr) return;
  TForm* form = control->ParentForm();
  if (form == nullptr || form == control || (form->ComponentState() & csDestroying) != 0) return;
  form->SetActiveControl(control);
}

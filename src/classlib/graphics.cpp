// Fonts of the class library stand-in.
#include "classlib/graphics.h"

#include <cmath>

#include "classlib/typinfo.h"

using namespace kvcl;

void TFont::SetName(const std::string& value) {
  if (value == name_) return;
  name_ = value;
  Changed();
}

void TFont::SetHeight(int value) {
  if (value == height_) return;
  height_ = value;
  Changed();
}

int TFont::Size() const {
  // Points = -Height * 72 / PixelsPerInch, rounded as the class library's MulDiv rounds.
  return static_cast<int>(std::lround(-height_ * 72.0 / kScreenPixelsPerInch));
}

void TFont::SetSize(int points) {
  SetHeight(
      -static_cast<int>(std::lround(points * static_cast<double>(kScreenPixelsPerInch) / 72.0)));
}

void TFont::SetStyle(TFontStyles value) {
  if (value == style_) return;
  style_ = value;
  Changed();
}

void TFont::SetColor(TColor value) {
  if (value == color_) return;
  color_ = value;
  Changed();
}

void TFont::SetCharset(int value) {
  if (value == charset_) return;
  charset_ = value;
  Changed();
}

void TFont::Assign(const TPersistent* Source) {
  const auto* source = dynamic_cast<const TFont*>(Source);
  if (source == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  if (SameAs(*source)) return;
  name_ = source->name_;
  height_ = source->height_;
  style_ = source->style_;
  color_ = source->color_;
  charset_ = source->charset_;
  Changed();
}

bool TFont::SameAs(const TFont& other) const {
  return name_ == other.name_ && height_ == other.height_ && style_ == other.style_ &&
         color_ == other.color_ && charset_ == other.charset_;
}

void TFont::Changed() {
  if (OnChange) OnChange(this);
}

// ---- Published properties -------------------------------------------------------------------

namespace {
// A font has no defaults: a control's font starts as its parent's, so a value left out of a
// form description would come back as the parent's, not as the class's. A stored font is
// stored whole, an empty name included.
const TClassInfo& kFontClass = PublishClass<TFont>("TFont")
                                   .Integer("Charset", &TFont::Charset, &TFont::SetCharset)
                                   .Integer("Color", &TFont::Color, &TFont::SetColor)
                                   .Integer("Height", &TFont::Height, &TFont::SetHeight)
                                   .String("Name", &TFont::Name, &TFont::SetName)
                                   .NoDefault()
                                   .Integer("Size", &TFont::Size, &TFont::SetSize)
                                   .Stored([](TFont&) { return false; })  // Height says the same
                                   .Set("Style", &TFont::Style, &TFont::SetStyle,
                                        {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"});
}  // namespace

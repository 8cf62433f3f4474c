// The class library's fonts: a face name, a height in pixels, a style set and a colour, as the
// controls of a form carry them. How a face is drawn is the forms backend's business.
#pragma once

#include <cstdint>
#include <string>

#include "classlib/classes.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

// Colours are 0x00BBGGRR, or a system colour (0x80000000 + index).
using TColor = int32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
inline constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
inline constexpr TColor clWindow = static_cast<TColor>(0x80000005);

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
// A set of TFontStyle: bit (1 << style).
using TFontStyles = uint32_t;

namespace kvcl {

inline constexpr TFontStyles FontStyleBit(TFontStyle style) {
  return 1u << style;
}

}  // namespace kvcl

// The screen's resolution the class library converts points with.
inline constexpr int kScreenPixelsPerInch = 96;

// A font. Height below 0 is the character height in pixels (the em, without internal
// leading), above 0 the cell height; Size is the same in points. OnChange fires after every
// change.
class TFont : public TPersistent {
 public:
  TFont() = default;
  TFont(const TFont&) = delete;
  TFont& operator=(const TFont&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(const std::string& value);
  int Height() const { return height_; }
  void SetHeight(int value);
  int Size() const;
  void SetSize(int points);
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles value);
  bool HasStyle(TFontStyle style) const { return (style_ & kvcl::FontStyleBit(style)) != 0; }
  TColor Color() const { return color_; }
  void SetColor(TColor value);
  int Charset() const { return charset_; }
  void SetCharset(int value);

  // The character height in pixels whatever the sign of Height (a cell height counts as is).
  int PixelHeight() const { return height_ < 0 ? -height_ : height_; }

  void Assign(const TPersistent* Source) override;
  bool SameAs(const TFont& other) const;

  TNotifyEvent OnChange;

 private:
  void Changed();

  std::string name_ = "MS Sans Serif";
  int height_ = -11;
  TFontStyles style_ = 0;
  TColor color_ = clWindowText;
  int charset_ = 1;  // DEFAULT_CHARSET
};

KV_PUBLIC_END

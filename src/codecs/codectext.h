// The input text of the codec functions: a view of any of the system's strings (a short text,
// a std::string, a view or a literal), taken without a copy.
#pragma once

#include <string>
#include <string_view>

#include "classlib/shortstring.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

struct CodecText {
  CodecText(std::string_view text) : View(text) {}
  CodecText(const std::string& text) : View(text) {}
  CodecText(const ShortString& text) : View(text.str()) {}
  CodecText(const char* text)
      : View(text != nullptr ? std::string_view(text) : std::string_view()) {}

  std::string_view View;
};

// The greatest length of a short text; every caller of the codecs passes it as MaxLength.
inline constexpr size_t kShortTextMax = ShortString::kMaxLength;

// True when text lies inside the buffer of target, so that writing target would change it.
inline bool ViewsInto(std::string_view text, const std::string& target) {
  const char* begin = target.data();
  return !text.empty() && text.data() >= begin && text.data() < begin + target.capacity();
}

KV_PUBLIC_END

// A short text: at most 255 bytes, cut on every assignment, as the class library's fixed-width
// strings are. Reads as a std::string wherever one is wanted.
#pragma once

#include <string>
#include <string_view>

#include "classlib/visibility.h"

// Wraps a std::string and keeps it at 255 bytes or fewer. Constructors and assignments from text
// pass through Cut, and nothing hands out the stored string for writing, so the limit holds
// throughout an object's life. Concatenation returns a plain std::string, which may be longer and
// is cut only when stored in a ShortString again.
KV_PUBLIC_BEGIN

class ShortString {
 public:
  static constexpr size_t kMaxLength = 255;

  ShortString() = default;
  ShortString(std::string_view text) : text_(Cut(text)) {}
  // Null becomes an empty text; a string_view built straight from a null pointer would be
  // undefined behaviour.
  ShortString(const char* text) : text_(Cut(text ? std::string_view(text) : std::string_view())) {}
  ShortString(const std::string& text) : text_(Cut(text)) {}

  ShortString& operator=(std::string_view text) {
    text_ = Cut(text);
    return *this;
  }
  ShortString& operator=(const std::string& text) { return *this = std::string_view(text); }
  // Goes through the constructor above, so assigning null empties the text.
  ShortString& operator=(const char* text) { return *this = ShortString(text); }

  operator const std::string&() const { return text_; }
  const std::string& str() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  size_t size() const { return text_.size(); }
  size_t length() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  char operator[](size_t index) const { return text_[index]; }

  friend bool operator==(const ShortString& a, const ShortString& b) { return a.text_ == b.text_; }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.text_ == b; }
  friend bool operator==(const ShortString& a, const std::string& b) { return a.text_ == b; }
  friend bool operator==(const ShortString& a, const char* b) { return a.text_ == b; }
  friend std::string operator+(const ShortString& a, std::string_view b) {
    return a.text_ + std::string(b);
  }
  friend std::string operator+(std::string_view a, const ShortString& b) {
    return std::string(a) + b.text_;
  }
  friend std::string operator+(const ShortString& a, const ShortString& b) {
    return a.text_ + b.text_;
  }

 private:
  // Counts bytes: a text of 300 keeps its first 255, one of 255 stays whole.
  static std::string Cut(std::string_view text) {
    return std::string(text.substr(0, text.size() < kMaxLength ? text.size() : kMaxLength));
  }
  std::string text_;
};

KV_PUBLIC_END

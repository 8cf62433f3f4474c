// How the model tests print short texts in failure messages.
#pragma once

#include <ostream>

#include "classlib/shortstring.h"

inline void PrintTo(const ShortString& text, std::ostream* out) {
  *out << '"' << text.str() << '"';
}

// Where the lines of a text end, as the class library reads text everywhere (string lists,
// memos, the line stream of the mail components): a line ends at CR LF, a lone LF or a lone
// CR, so LF CR is a break followed by an empty line; a break at the very end of the text makes
// no empty last line, and an empty text has no lines. A NUL byte is an ordinary byte here:
// a reader whose text ends at its first NUL cuts the text there first.
#pragma once

#include <cstddef>
#include <string_view>

#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

namespace kvcl {

// The line of Text that starts at Offset, without its break, and Offset moved past that
// break; false when Offset is at (or past) the end of Text. Line is a view into Text.
bool NextLine(std::string_view Text, size_t& Offset, std::string_view& Line);

}  // namespace kvcl

KV_PUBLIC_END

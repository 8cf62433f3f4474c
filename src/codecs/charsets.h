// Text in UTF-8: checking it, cutting it without splitting a character, and converting text of
// any other character set into it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

// The UTF-8 form of U+FFFD REPLACEMENT CHARACTER, which stands for bytes that do not convert.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// True when every byte of Text is below 128.
bool IsAsciiText(std::string_view Text);

// The length of the well-formed UTF-8 sequence that starts Text (RFC 3629 section 4: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0 when Text is empty or does not
// start with one.
size_t Utf8SequenceLength(std::string_view Text);

// The offset of the first byte of Text that is not part of a well-formed UTF-8 sequence, or
// std::string_view::npos when all of Text is UTF-8.
size_t FindInvalidUtf8(std::string_view Text);
inline bool IsValidUtf8(std::string_view Text) {
  return FindInvalidUtf8(Text) == std::string_view::npos;
}

// The length of the longest start of Text of at most MaxBytes bytes that does not end inside a
// UTF-8 sequence. Bytes that are not UTF-8 count as characters of one byte, so text in another
// character set is cut at MaxBytes.
size_t Utf8PrefixLength(std::string_view Text, size_t MaxBytes);

// Text as UTF-8, where every byte that is not part of a well-formed sequence is replaced by
// U+FFFD.
std::string RepairUtf8(std::string_view Text);

// Text in the character set named Charset (a MIME charset name such as "iso-8859-2",
// "windows-1252", "shift_jis", "iso-2022-jp", case-insensitive, with an RFC 2231 language suffix
// "*en" allowed) converted to UTF-8 through the C library's iconv. A byte sequence that does not
// convert becomes U+FFFD and the conversion goes on after it; a charset that is unknown gives
// its ASCII bytes unchanged and U+FFFD for each other byte. Never throws for any input.
std::string ConvertToUtf8(std::string_view Text, std::string_view Charset);

KV_PUBLIC_END

// Header parameters in the form of RFC 2231: values split into numbered sections and values
// that carry their character set ("name*=utf-8''gr%C3%BC%C3%9Fe.txt").
#pragma once

#include <string>
#include <string_view>

#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

// The value of the parameter Name written in RFC 2231 form among the parameters of Value
// ("Name*=" or the sections "Name*0", "Name*1*", ...), letter case of the name ignored. Value is
// split at the ";" outside quoted strings and each parameter's name compared as a whole.
// Sections are joined in the order of their numbers up to the first one missing (section 3);
// blanks and control bytes around the joined value are dropped as for a plain value, sections
// marked with "*" are then percent-decoded (a bad escape stays as it is) and the whole is
// converted from the charset that the first section names (section 4) into UTF-8, U+FFFD for
// what does not convert; without a charset its bytes stay as they are. False, and Result
// untouched, when Value holds no such form of Name.
bool FindExtendedParam(std::string_view Name, std::string_view Value, std::string& Result);

// Text with each escape "%" and two hexadecimal digits replaced by the byte they give; a "%"
// that does not start such an escape stays as it is.
std::string PercentDecode(std::string_view Text);

KV_PUBLIC_END

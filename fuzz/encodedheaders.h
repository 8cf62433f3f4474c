// The header block an encoded message must begin with, and the check of a written block
// against it: the encoder target's property, kept apart from how the cases are made.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mail/model/kvmsg.h"

namespace fuzz {

// The line count of a field the encoder may fold at its blanks (RFC 5322 section 2.2.3).
inline constexpr int kFoldedLines = -1;

// One address of an address field (From, To, CC, Return-Receipt-To).
struct IntendedAddress {
  // The display name the field's text must read before the address, once unfolded and its
  // encoded words decoded; empty when the harness cannot tell how the name is written.
  std::optional<std::string> Name;
  // The address in angle brackets as given (its CR, LF and NUL bytes dropped). An addr-spec
  // cannot be an encoded word (RFC 2047 section 5) and goes out as it stands (RFC 6532 allows
  // UTF-8 there), so the bytes of 128 or more it holds are the only ones a line may carry.
  std::string Spec;
};

// One field of the header block.
struct HeaderField {
  std::string Name;
  // How many lines it takes (the first line and its continuation lines), or kFoldedLines.
  int Lines = 1;
  // A field the encoder adds when Headers has none (Date, Message-ID); its place is free.
  bool Added = false;
  // What the field's body (after the colon) reads once unfolded, its encoded words decoded
  // and its blanks at both ends trimmed; empty when the harness cannot tell.
  std::optional<std::string> Text;
  // The addresses of an address field: one for the whole field (From, Return-Receipt-To), or
  // one per line (To and CC keep one line per address), each ended by "," but the last.
  std::vector<IntendedAddress> Addresses;
  bool AddressPerLine = false;
  // A continuation line of the custom lines follows the field, so where its body ends and
  // what it reads is not the field's own: only the 8-bit rule is checked.
  bool Extended = false;
};

// The fields the encoder is to write for message, in order, before the content fields of the
// body writer. Takes the message as it is before it is written (the encoder changes it).
std::vector<HeaderField> IntendedFields(const TkvCustomMessage& message);

// Fails unless text begins with a header block, ended by an empty line, that holds exactly the
// intended fields, in order, and then the content fields of its body (Content-Type, and
// perhaps Content-Transfer-Encoding and Content-Disposition, for MIME only; they may be folded
// before an RFC 2231 parameter); every line a field line or a continuation line ended by CR
// LF, of 7-bit text but for the addr-specs of address fields; each field of the line count
// and the text intended.
void CheckHeaderBlock(const std::string& text, const std::vector<HeaderField>& intended);

}  // namespace fuzz

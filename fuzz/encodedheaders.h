// The header block an encoded message must begin with, and the check of a written block
// against it: the encoder target's property, kept apart from how the cases are made.
#pragma once

#include <string>
#include <vector>

#include "mail/model/kvmsg.h"

namespace fuzz {

// One field of the header block: its name and how many lines it takes (the first line and
// its continuation lines).
struct HeaderField {
  std::string Name;
  int Lines = 1;
  // A field the encoder adds when Headers has none (Date, Message-ID); its place is free.
  bool Added = false;
};

// The fields the encoder is to write for message, in order, before the content fields of the
// body writer. Takes the message as it is before it is written (the encoder changes it).
std::vector<HeaderField> IntendedFields(const TkvCustomMessage& message);

// Fails unless text begins with a header block, ended by an empty line, that holds exactly the
// intended fields and then the content fields of its body (Content-Type, and perhaps
// Content-Transfer-Encoding and Content-Disposition, for MIME only), every line a field line
// or a continuation line of 7-bit text ended by CR LF.
void CheckHeaderBlock(const std::string& text, const std::vector<HeaderField>& intended);

}  // namespace fuzz

// Encoded words of RFC 2047 in header values: the ISO-2022-JP encoder and the decoder of B and
// Q words of any character set (the decoded bytes are inserted as they are).
#pragma once

#include <string>

#include "codecs/codectext.h"

// "=?ISO-2022-JP?B?" + Base64 of the whole text + "?=" when Text begins with ESC (27);
// otherwise Text unchanged. A text of more than 177 bytes gives a word longer than 255
// characters, returned whole.
void EncodeHeaderWord(CodecText Text, std::string& Result);
std::string EncodeHeaderWord(CodecText Text);

// Value with each encoded word =?charset?B|Q?text?= replaced by its decoded bytes; blanks
// between two adjacent words are dropped. An unterminated word and all after it are dropped;
// a word whose letter is neither B nor Q is replaced by its encoded text. Result is cut at 255.
// A B word with a character outside the alphabet raises EMessageParserError "Invalid Character".
void DecodeHeaderWords(CodecText Value, std::string& Result);
std::string DecodeHeaderWords(CodecText Value);

// Quoted-printable decoding of one text, up to the first CR or LF it decodes to, cut at
// MaxLength.
void QPDecodeText(CodecText Text, std::string& Result, size_t MaxLength);

// Base64 of RFC 2045 section 6.8, one short text (a line or a chunk) per call. Each call lets
// the application's message queue run once.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/codectext.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

// The value of one character of the alphabet (0 to 63), 255 for the fill character "=".
// Any other character raises EMessageParserError "Invalid Character".
uint8_t Base64Value(char C);

// Decodes complete four-character groups; the "=" characters at the end of Text remove as many
// bytes from the end. An incomplete last group yields the whole bytes its characters carry.
// A character outside the alphabet (a blank, CR, LF) raises "Invalid Character" and leaves
// Result empty. Result is cut at MaxLength bytes: callers that take long lines whole give more.
void Base64Decode(CodecText Text, std::string& Result, size_t MaxLength);

// The bytes of one line of MIME's base64: 57 make 76 characters (RFC 2045 6.8).
constexpr size_t kBase64LineBytes = 57;

// The most bytes that Base64DecodeInto writes for a text of Length characters.
constexpr size_t Base64DecodedRoom(size_t Length) {
  return (Length + 3) / 4 * 3;
}
// The bytes Base64Decode gives for Text, without a cut, written to Out (room for
// Base64DecodedRoom(Text.size()) bytes, apart from Text); returns their count. A character
// outside the alphabet raises "Invalid Character" as there, and what Out holds is then undefined.
// The queue runs once, as for a call of Base64Decode.
size_t Base64DecodeInto(std::string_view Text, char* Out);

// The standard encoding of Text's bytes with "=" fill, without line breaks. Encodings that fit
// a short text are cut at MaxLength; the encoding of more than 189 bytes is returned whole so
// that an encoded word made of it stays decodable.
void Base64Encode(CodecText Text, std::string& Result, size_t MaxLength);

// Writes the lines of Bytes' encoding to Out, each of the encoding of LineBytes bytes
// (a multiple of 3) followed by CR LF, and returns the count of characters written:
// Bytes.size() / LineBytes lines, so only whole lines. The queue runs once per line, as for a
// call of Base64Encode per line.
size_t Base64EncodeLines(std::string_view Bytes, size_t LineBytes, char* Out);

KV_PUBLIC_END

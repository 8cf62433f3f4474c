// UU encoding: the data lines of a "begin" ... "end" block, the character values and the begin
// line. Line encoding and decoding let the application's message queue run once per call.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/codectext.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

// The six-bit value of one character: "`" and a blank (as older encoders write it) are 0, "!"
// to "_" are 1 to 63. Any other character raises EMessageParserError "Invalid Character".
uint8_t UUValue(char C);

// One data line of up to 45 bytes: the count character, then four characters per group of
// three bytes and two or three for a last group of one or two (no fill). Cut at MaxLength.
// More than 63 bytes, which no count character can give, raise Exception.
void UUEncodeLine(CodecText Bytes, std::string& Result, size_t MaxLength);

// The bytes of one data line, as many as its count character says. An empty line gives no
// bytes; a line promising more than its groups carry gives the bytes they carry.
// A character without a value raises "Invalid Character". Result is cut at MaxLength.
void UUDecodeLine(CodecText Line, std::string& Result, size_t MaxLength);

// True when Line opens a block: "begin" in any case, at least 9 characters, and a mode number
// after it (its first three characters after trimming).
bool IsUUBeginLine(CodecText Line);

// The file name of a begin line "begin 644 name": the text after the mode up to the first
// blank, or between double quotes when it begins with one.
std::string UUFileName(CodecText Line);

KV_PUBLIC_END

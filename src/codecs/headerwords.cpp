// Encoded words of RFC 2047 section 2: the ISO-2022-JP B-word encoder and the decoder that
// replaces every B or Q word of a header value by its bytes.
#include "codecs/headerwords.h"

#include "codecs/base64.h"
#include "codecs/pump.h"
#include "codecs/quotedprintable.h"

namespace {

constexpr char kEscape = 27;
constexpr char kJisWordStart[] = "=?ISO-2022-JP?B?";
constexpr char kWordEnd[] = "?=";

bool IsBlankOrControl(char c) {
  return static_cast<uint8_t>(c) <= 32;
}

bool IsEncodingLetter(char c) {
  return c == 'B' || c == 'b' || c == 'Q' || c == 'q';
}

// The "?" of the "?=" that ends the word starting at start, or npos. A "?=" right after the
// encoding letter ("?Q?=E9...") begins a Q text that starts with "=" and does not end the word;
// a "?=" after a one-letter text such as "b" in "=?x?Q?b?=" does.
size_t FindWordEnd(const std::string& value, size_t start) {
  const size_t charset_end = value.find('?', start + 2);
  for (size_t p = start; p + 1 < value.size(); ++p) {
    if (value[p] != '?' || value[p + 1] != '=' || p < 2) continue;
    const bool opens_text =
        p - 2 == charset_end && value[p - 2] == '?' && IsEncodingLetter(value[p - 1]);
    if (!opens_text) return p;
  }
  return std::string::npos;
}

// The bytes of one word's inner text "charset?letter?text"; the charset is not kept.
std::string DecodeWordText(std::string_view inner) {
  const size_t question = inner.find('?');
  std::string_view rest =
      question == std::string_view::npos ? std::string_view() : inner.substr(question + 1);
  const char letter = rest.empty() ? '\0' : rest[0];
  std::string_view encoded = rest.size() > 2 ? rest.substr(2) : std::string_view();
  std::string decoded;
  if (letter == 'B' || letter == 'b') {
    Base64Decode(encoded, decoded, kShortTextMax);
  } else if (letter == 'Q' || letter == 'q') {
    std::string text(encoded);  // RFC 2047 section 4.2: "_" stands for a blank
    for (char& c : text)
      if (c == '_') c = ' ';
    QPDecodeText(text, decoded, kShortTextMax);
  } else {
    decoded.assign(encoded);  // an unknown encoding: its text as it stands
  }
  return decoded;
}

// The rest of the value after a word: no trailing blanks or controls, and no leading ones
// when another word follows at once (RFC 2047 section 6.2: blanks between words are dropped).
std::string_view TidyAfter(std::string_view after) {
  while (!after.empty() && IsBlankOrControl(after.back())) after.remove_suffix(1);
  size_t lead = 0;
  while (lead < after.size() && IsBlankOrControl(after[lead])) ++lead;
  if (after.substr(lead).starts_with("=?")) after.remove_prefix(lead);
  return after;
}

}  // namespace

void EncodeHeaderWord(CodecText Text, std::string& Result) {
  std::string_view text = Text.View;
  if (text.empty() || text[0] != kEscape) {
    Result.assign(text);
    return;
  }
  std::string encoded;
  Base64Encode(text, encoded, kShortTextMax);
  Result.assign(kJisWordStart);
  Result += encoded;
  Result += kWordEnd;
}

std::string EncodeHeaderWord(CodecText Text) {
  std::string result;
  EncodeHeaderWord(Text, result);
  return result;
}

void DecodeHeaderWords(CodecText Value, std::string& Result) {
  std::string value(Value.View.substr(0, kShortTextMax));
  // Each pass replaces one word by a shorter text, so the loop ends.
  for (size_t start = value.find("=?"); start != std::string::npos; start = value.find("=?")) {
    const size_t end = FindWordEnd(value, start);
    if (end == std::string::npos) {
      value.resize(start);  // an unterminated word and all after it are dropped
      break;
    }
    const std::string_view whole(value);
    const std::string_view inner =
        end > start + 2 ? whole.substr(start + 2, end - start - 2) : std::string_view();
    const std::string decoded = DecodeWordText(inner);
    const std::string_view after = TidyAfter(whole.substr(end + 2));
    std::string next;
    next.reserve(start + decoded.size() + after.size());
    next.append(whole.substr(0, start)).append(decoded).append(after);
    if (next.size() > kShortTextMax) next.resize(kShortTextMax);
    value.swap(next);
  }
  Result.swap(value);
}

std::string DecodeHeaderWords(CodecText Value) {
  std::string result;
  DecodeHeaderWords(Value, result);
  return result;
}

void QPDecodeText(CodecText Text, std::string& Result, size_t MaxLength) {
  // What a quoted-printable decoding of the text as one line gives, read back as text: its
  // first line. A final "=" is a soft break; bytes from a decoded CR or LF on are dropped.
  std::string line(Text.View);
  const bool soft_break = !line.empty() && line.back() == '=';
  TQuotedPrintable::DecodeLine(line);
  if (soft_break) line.pop_back();
  const size_t line_end = line.find_first_of("\r\n");
  if (line_end != std::string::npos) line.resize(line_end);
  if (line.size() > MaxLength) line.resize(MaxLength);
  Result.swap(line);
  PumpMessageQueue();
}

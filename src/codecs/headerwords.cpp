// Encoded words of RFC 2047 section 2: the ISO-2022-JP B-word encoder and the decoder that
// replaces every B or Q word of a header value by its bytes or by its text in UTF-8.
#include "codecs/headerwords.h"

#include <algorithm>

#include "classlib/sysutils.h"
#include "codecs/base64.h"
#include "codecs/charsets.h"
#include "codecs/pump.h"
#include "codecs/quotedprintable.h"

using namespace kvcl;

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
size_t FindWordEnd(std::string_view value, size_t start) {
  const size_t charset_end = value.find('?', start + 2);
  for (size_t p = start; p + 1 < value.size(); ++p) {
    if (value[p] != '?' || value[p + 1] != '=' || p < 2) continue;
    const bool opens_text =
        p - 2 == charset_end && value[p - 2] == '?' && IsEncodingLetter(value[p - 1]);
    if (!opens_text) return p;
  }
  return std::string::npos;
}

// The decoded text of one word's inner text "charset?letter?text": its bytes as they are, or
// converted from the word's charset into UTF-8.
std::string DecodeWordText(std::string_view inner, THeaderWordsTarget target) {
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
  if (target == THeaderWordsTarget::kBytes) return decoded;
  return ConvertToUtf8(decoded, inner.substr(0, std::min(question, inner.size())));
}

// The length Text keeps when it is cut to a short text: in UTF-8, never inside a character.
size_t ShortTextLength(std::string_view text, THeaderWordsTarget target) {
  // A text that fits is kept whole in either target: no character of it can be cut.
  if (text.size() <= kShortTextMax) return text.size();
  if (target == THeaderWordsTarget::kUtf8) return Utf8PrefixLength(text, kShortTextMax);
  return std::min(text.size(), kShortTextMax);
}

// Text cut to a short text, and in UTF-8 made valid: raw 8-bit text around the words (RFC 6532
// allows UTF-8 there) is kept where it is UTF-8.
void FinishDecodedText(std::string& text, THeaderWordsTarget target) {
  text.resize(ShortTextLength(text, target));
  if (target == THeaderWordsTarget::kUtf8 && !IsValidUtf8(text)) {
    text = RepairUtf8(text);
    text.resize(ShortTextLength(text, target));
  }
}

// The target of DecodeHeaderWords without one, set on this thread by TUtf8HeaderWords.
thread_local int utf8_scopes = 0;

constexpr size_t kLongestWord = 75;  // RFC 2047 section 2
// Room for the encoded text of one character (four UTF-8 bytes as Q) in a word of its own.
constexpr size_t kLeastWordText = 12;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The characters that stand for themselves in a Q word anywhere, a phrase included (RFC 2047
// section 5 (3)); a blank is written as "_".
bool StandsForItselfInQ(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' ||
         c == '*' || c == '+' || c == '-' || c == '/';
}

size_t QLength(unsigned char c) {
  return StandsForItselfInQ(c) || c == ' ' ? 1 : 3;
}

void AppendQ(std::string& out, unsigned char c) {
  if (StandsForItselfInQ(c)) {
    out += static_cast<char>(c);
  } else if (c == ' ') {
    out += '_';
  } else {
    out += '=';
    AppendHexByte(out, c);
  }
}

bool IsUtf8Label(std::string_view charset) {
  return SameText(charset, "utf-8");
}

// The bytes of the character that starts Bytes: a whole UTF-8 sequence in UTF-8 text, one byte
// otherwise (and for a byte that starts no sequence).
size_t CharacterLength(std::string_view bytes, bool utf8) {
  if (!utf8) return 1;
  const size_t length = Utf8SequenceLength(bytes);
  return length == 0 ? 1 : length;
}

}  // namespace

bool NeedsEncodedWords(std::string_view Text) {
  return !IsAsciiText(Text);
}

TEncodedHeader::TEncodedHeader(std::string_view Start, bool Fold, size_t Width)
    : lines_{std::string(Start)}, fold_(Fold), width_(Width) {}

bool TEncodedHeader::FoldIfNeeded(std::string_view Blanks, size_t Needed) {
  std::string& line = lines_.back();
  // A fold goes where blanks stand (it is CR LF put before them); the text itself gets none.
  if (!fold_ || !foldable_ || Blanks.empty() || line.size() + Blanks.size() + Needed <= width_) {
    line += Blanks;
    return false;
  }
  lines_.emplace_back(Blanks);
  return true;
}

void TEncodedHeader::AddPlain(std::string_view Blanks, std::string_view Word) {
  if (Word.empty()) {
    lines_.back() += Blanks;  // blanks at the end: never a line of blanks only
    return;
  }
  FoldIfNeeded(Blanks, Word.size());
  lines_.back() += Word;
  foldable_ = true;
}

void TEncodedHeader::AddWords(std::string_view Text, std::string_view Charset) {
  if (!Text.empty()) AddEncoded("", Text, Charset);
}

void TEncodedHeader::AddText(std::string_view Text, std::string_view Charset) {
  // Words that need encoding and stand next to each other make one run, encoded with the blanks
  // between them: a reader drops the white space between two encoded words.
  size_t i = 0;
  size_t run_start = 0;
  size_t run_end = 0;
  std::string_view run_blanks;
  bool in_run = false;
  auto flush_run = [&] {
    if (in_run) AddEncoded(run_blanks, Text.substr(run_start, run_end - run_start), Charset);
    in_run = false;
  };
  while (i < Text.size()) {
    const size_t blanks_start = i;
    while (i < Text.size() && IsBlank(Text[i])) ++i;
    const std::string_view blanks = Text.substr(blanks_start, i - blanks_start);
    const size_t word_start = i;
    while (i < Text.size() && !IsBlank(Text[i])) ++i;
    const std::string_view word = Text.substr(word_start, i - word_start);
    if (!word.empty() && NeedsEncodedWords(word)) {
      if (!in_run) {
        in_run = true;
        run_start = word_start;
        run_blanks = blanks;
      }
      run_end = i;
      continue;
    }
    flush_run();
    AddPlain(blanks, word);
  }
  flush_run();
}

void TEncodedHeader::AddEncoded(std::string_view Blanks, std::string_view Bytes,
                                std::string_view Charset) {
  const bool utf8 = IsUtf8Label(Charset);
  size_t q_length = 0;
  for (char c : Bytes) q_length += QLength(static_cast<unsigned char>(c));
  const size_t b_length = (Bytes.size() + 2) / 3 * 4;
  const bool use_b = b_length < q_length;
  std::string prefix = "=?";
  prefix.append(Charset).append(use_b ? "?B?" : "?Q?");
  const size_t overhead = prefix.size() + 2;
  const size_t least_word = overhead + kLeastWordText;
  std::string encoded;
  size_t at = 0;
  size_t q_done = 0;  // the Q length of the bytes before at
  bool first = true;
  while (at < Bytes.size()) {
    // The first word follows the blanks before the run; the next ones a blank of their own,
    // which a reader drops between two words. What is left of the run goes on a new line when
    // it would fit one word there but not here, so that it is not cut into more words.
    const size_t whole_word =
        overhead + (use_b ? (Bytes.size() - at + 2) / 3 * 4 : q_length - q_done);
    FoldIfNeeded(first ? Blanks : std::string_view(" "),
                 whole_word <= kLongestWord ? whole_word : least_word);
    first = false;
    std::string& line = lines_.back();
    const size_t room = !fold_ ? kLongestWord : line.size() < width_ ? width_ - line.size() : 0;
    const size_t longest = std::clamp(room, least_word, kLongestWord);
    const std::string_view rest = Bytes.substr(at);
    std::string word = prefix;
    if (use_b) {
      const size_t most = (longest - overhead) / 4 * 3;
      size_t take = utf8 ? Utf8PrefixLength(rest, most) : std::min(most, rest.size());
      if (take == 0) take = std::min(CharacterLength(rest, utf8), rest.size());
      Base64Encode(rest.substr(0, take), encoded, 4 * take);
      word += encoded;
      at += take;
    } else {
      size_t taken = 0;
      while (taken < rest.size()) {
        const size_t length =
            std::min(CharacterLength(rest.substr(taken), utf8), rest.size() - taken);
        size_t text_length = 0;
        for (size_t k = 0; k < length; ++k)
          text_length += QLength(static_cast<unsigned char>(rest[taken + k]));
        if (taken > 0 && word.size() + text_length + 2 > longest) break;
        for (size_t k = 0; k < length; ++k)
          AppendQ(word, static_cast<unsigned char>(rest[taken + k]));
        taken += length;
        q_done += text_length;
      }
      at += taken;
    }
    word += kWordEnd;
    line += word;
    foldable_ = true;
  }
}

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

void DecodeHeaderWords(CodecText Value, std::string& Result, THeaderWordsTarget Target) {
  // One pass from left to right over the whole value: a word that reaches past the 255th
  // character is still decoded whole, only the result is cut, and decoded text is never read
  // again as words.
  const std::string_view value = Value.View;
  if (value.find("=?") == std::string_view::npos) {
    // Most values hold no word: they are their own text, and need no second string. The value
    // may lie in Result itself, which assign copies from correctly.
    Result.assign(value);
    FinishDecodedText(Result, Target);
    return;
  }
  // Once a word has been decoded, the blanks and controls that end the value are dropped.
  size_t trimmed_end = value.size();
  while (trimmed_end > 0 && IsBlankOrControl(value[trimmed_end - 1])) --trimmed_end;
  std::string decoded_value;
  size_t position = 0;
  bool after_word = false;
  while (decoded_value.size() <= kShortTextMax) {
    const size_t end_of_text = after_word ? trimmed_end : value.size();
    if (position >= end_of_text) break;
    const size_t start = value.find("=?", position);
    const size_t text_end = start == std::string_view::npos ? end_of_text : start;
    std::string_view text = value.substr(position, text_end - position);
    const bool only_blanks = std::all_of(text.begin(), text.end(), IsBlankOrControl);
    // RFC 2047 section 6.2: the blanks between two encoded words are dropped.
    if (!(after_word && start != std::string_view::npos && only_blanks)) decoded_value.append(text);
    if (start == std::string_view::npos) break;
    const size_t end = FindWordEnd(value, start);
    if (end == std::string_view::npos) break;  // an unterminated word and all after it are dropped
    const std::string_view inner =
        end > start + 2 ? value.substr(start + 2, end - start - 2) : std::string_view();
    decoded_value += DecodeWordText(inner, Target);
    position = end + 2;
    after_word = true;
  }
  FinishDecodedText(decoded_value, Target);
  Result.swap(decoded_value);
}

std::string DecodeHeaderWords(CodecText Value, THeaderWordsTarget Target) {
  std::string result;
  DecodeHeaderWords(Value, result, Target);
  return result;
}

void DecodeHeaderWords(CodecText Value, std::string& Result) {
  DecodeHeaderWords(Value, Result,
                    utf8_scopes > 0 ? THeaderWordsTarget::kUtf8 : THeaderWordsTarget::kBytes);
}

std::string DecodeHeaderWords(CodecText Value) {
  std::string result;
  DecodeHeaderWords(Value, result);
  return result;
}

TUtf8HeaderWords::TUtf8HeaderWords() {
  ++utf8_scopes;
}

TUtf8HeaderWords::~TUtf8HeaderWords() {
  --utf8_scopes;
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

// Encoded words of RFC 2047 in header values: the ISO-2022-JP encoder, the encoder of header
// text of any character set into folded lines of encoded words, and the decoder of B and Q
// words of any character set (into their bytes as they are, or into UTF-8).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "codecs/codectext.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

// "=?ISO-2022-JP?B?" + Base64 of the whole text + "?=" when Text begins with ESC (27);
// otherwise Text unchanged. A text of more than 177 bytes gives a word longer than 255
// characters, returned whole.
void EncodeHeaderWord(CodecText Text, std::string& Result);
std::string EncodeHeaderWord(CodecText Text);

// One header field written as RFC 2047 (sections 2 and 5) and RFC 5322 (section 2.2.3) want
// non-ASCII text: text with bytes of 128 or more goes out as encoded words labelled with its
// character set, B or Q, whichever is shorter (Q with the characters a phrase allows), each word
// at most 75 characters and, in UTF-8, of whole characters; the field is folded at white space
// so that its lines keep within 78 characters where the text allows it (a long word of plain
// text is never cut). Encoded words stand apart from the text around them by white space.
class TEncodedHeader {
 public:
  // Start: what the first line begins with (the field name, the colon, blanks), not folded.
  // Without Fold the field stays one line (its encoded words still of at most 75 characters).
  // Width: the longest line folding aims at (less than 78 where a caller adds to the last line).
  explicit TEncodedHeader(std::string_view Start, bool Fold = true, size_t Width = 78);

  // Text without line breaks: each of its words (runs of characters between blanks and tabs)
  // that holds no byte of 128 or more as it stands; each run of words that do, with the blanks
  // between them, as encoded words in Charset.
  void AddText(std::string_view Text, std::string_view Charset);
  // All of Text as encoded words in Charset (a display name: one phrase of encoded words
  // needs no quotes, whatever specials the name holds).
  void AddWords(std::string_view Text, std::string_view Charset);
  // Blanks, then a word of ASCII text as it stands; the field may be folded at the blanks.
  void AddPlain(std::string_view Blanks, std::string_view Word);

  // The lines of the field, without their CR LF; every line after the first begins with a
  // blank or tab.
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  // Encoded words of Bytes after Blanks (which may be empty, right after Start).
  void AddEncoded(std::string_view Blanks, std::string_view Bytes, std::string_view Charset);
  // Puts Blanks on the current line, or starts a new line with them when Needed more
  // characters would not fit after them and the line may be folded; false when they stay.
  bool FoldIfNeeded(std::string_view Blanks, size_t Needed);

  std::vector<std::string> lines_;
  bool fold_;
  size_t width_;           // the longest line folding aims at
  bool foldable_ = false;  // the current line holds something after which it may be folded
};

// True when Text needs encoded words in a header: it holds a byte of 128 or more.
bool NeedsEncodedWords(std::string_view Text);

// The character set DecodeHeaderWords gives its text in.
enum class THeaderWordsTarget {
  kBytes,  // each word's decoded bytes as they are, whatever its charset
  kUtf8,   // UTF-8: each word converted from its charset (RFC 2047 section 2), U+FFFD for bytes
           // that do not convert and for text around the words that is not UTF-8 (RFC 6532)
};

// Value with each encoded word =?charset?B|Q?text?= replaced by its decoded text; blanks
// between two adjacent words are dropped. An unterminated word and all after it are dropped;
// a word whose letter is neither B nor Q is replaced by its encoded text. The whole value is
// decoded, however long, and the result is cut at 255 bytes, in UTF-8 never inside a
// character; decoded text is not read again as words. A B word with a character outside the
// alphabet raises EMessageParserError "Invalid Character". Value may lie in Result itself: all
// of it is read before Result is written.
void DecodeHeaderWords(CodecText Value, std::string& Result, THeaderWordsTarget Target);
std::string DecodeHeaderWords(CodecText Value, THeaderWordsTarget Target);
// The same in the target of this thread: UTF-8 while a TUtf8HeaderWords lives, else bytes.
void DecodeHeaderWords(CodecText Value, std::string& Result);
std::string DecodeHeaderWords(CodecText Value);

// While one lives, the header lookups of this thread (GetHeaderValue, GetHeaderList) decode
// encoded words into UTF-8: the decoder reads the header texts of a UTF-8 message this way.
class TUtf8HeaderWords {
 public:
  TUtf8HeaderWords();
  ~TUtf8HeaderWords();
  TUtf8HeaderWords(const TUtf8HeaderWords&) = delete;
  TUtf8HeaderWords& operator=(const TUtf8HeaderWords&) = delete;
};

// Quoted-printable decoding of one text, up to the first CR or LF it decodes to, cut at
// MaxLength.
void QPDecodeText(CodecText Text, std::string& Result, size_t MaxLength);

KV_PUBLIC_END

// The text form of form descriptions (`object Form1: TForm1 ... end`): conversion to and from
// the binary form, and the conveniences that read and write components through it.
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "classlib/filer.h"
#include "classlib/sysutils.h"

using namespace kvcl;

// --- names -------------------------------------------------------------------------------

bool kvcl::IsIdentStart(char C) {
  // Spelled out as ASCII ranges, so the answer depends neither on the locale nor on whether char
  // is signed. '\0' is refused too, which lets loops over Peek stop at the end of the text.
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_';
}

bool kvcl::IsIdentChar(char C) {
  return IsIdentStart(C) || (C >= '0' && C <= '9');
}

size_t kvcl::IdentLength(std::string_view Text, bool AllowDots) {
  size_t length = 0;
  // Each round takes one identifier. "Font.Height" gives 4, steps over the dot to 5 and ends at
  // 11; "Font." stays at 4 and leaves the dot unread.
  while (length < Text.size() && IsIdentStart(Text[length])) {
    size_t end = length + 1;
    while (end < Text.size() && IsIdentChar(Text[end])) ++end;
    length = end;
    // A dot continues the path only when an identifier follows it.
    if (!AllowDots || length + 1 >= Text.size() || Text[length] != '.' ||
        !IsIdentStart(Text[length + 1]))
      break;
    ++length;
  }
  return length;
}

bool kvcl::IsValidIdent(std::string_view Ident, bool AllowDots) {
  // A name is valid when the measured length covers all of it: "A..B" measures 1 of 4 characters
  // and is refused.
  return !Ident.empty() && IdentLength(Ident, AllowDots) == Ident.size();
}

std::string kvcl::TextFormString(std::string_view Value) {
  if (Value.empty()) return "''";
  std::string text;
  // True while a quoted part is open, so quotes are written only where printable and coded bytes
  // meet: a, tab, b becomes 'a'#9'b'.
  bool open = false;
  for (char c : Value) {
    // Without the unsigned cast, a byte from 128 up could count as negative and be written as a
    // negative code.
    auto b = static_cast<unsigned char>(c);
    if (b >= ' ' && b < 127) {
      if (!open) text += '\'';
      open = true;
      text += c;
      if (c == '\'') text += '\'';
    } else {
      if (open) text += '\'';
      open = false;
      text += '#';
      text += std::to_string(b);
    }
  }
  if (open) text += '\'';
  return text;
}

namespace filer_detail {

namespace {

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [name](std::string_view word) { return SameText(name, word); });
}

}  // namespace

bool IsValidName(NameKind Kind, std::string_view Name) {
  // Names are short strings; a class name starts an object, where a length byte from 0xF0 up
  // would be taken for the flags byte.
  const size_t longest = Kind == NameKind::kClass ? 0xEF : 255;
  // The length byte of a class name thus stays at 0xEF or below: a name of 240 characters would
  // start with 0xF0 and read as flags.
  if (Name.size() > longest) return false;
  switch (Kind) {
    case NameKind::kClass:
    case NameKind::kSetElement:
      return IsValidIdent(Name);
    case NameKind::kComponent:
      return Name.empty() || IsValidIdent(Name);
    case NameKind::kProperty:
      // The text form takes these words for the start or the end of an object.
      return IsValidIdent(Name, true) && !IsOneOf(Name, {"object", "inherited", "inline", "end"});
    case NameKind::kIdent:
      return IsValidIdent(Name, true) && !IsOneOf(Name, {"True", "False", "nil"});
  }
  // Reached only for a value outside the enumeration.
  return false;
}

std::string InvalidNameText(NameKind Kind, std::string_view Name) {
  // In the order of NameKind.
  static constexpr const char* kWhat[] = {"class name", "component name", "property name",
                                          "identifier", "set element"};
  // Kind is used directly as the index, so a new NameKind needs its word at the same place in
  // kWhat.
  return TextFormString(Name) + " is not a valid " + kWhat[static_cast<size_t>(Kind)];
}

}  // namespace filer_detail

namespace {

constexpr int kMaxDepth = 64;        // as the binary reader allows
constexpr size_t kStringChunk = 64;  // characters per line of a long string in the text form

// --- text to binary ----------------------------------------------------------------------

enum class TokenKind { kEnd, kIdent, kString, kInteger, kBinary, kSymbol };

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string text;    // identifier, string value, binary bytes, or the symbol
  // A "-" is a symbol token of its own; the grammar applies the sign.
  int64_t number = 0;  // integer value (without sign)
  int line = 1;
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads the text form token by token and writes the binary form as it goes. Each object and
// property start is noted with its line, so reading errors can name the text's line.
class TextToBinary {
 public:
  // Keeps only a view, so the text must outlive the converter.
  explicit TextToBinary(std::string_view text) : text_(text) {}

  // Good for one call: the scan position is not reset and the output is moved out. line_map may be
  // null; otherwise it receives pairs of byte offset and text line.
  std::string Convert(std::vector<std::pair<int64_t, int>>* line_map) {
    line_map_ = line_map;
    out_ = "TPF0";
    // Loads the first token. From here on each grammar function finds its first token in token_
    // and leaves the token after its construct there.
    Next();
    ConvertObject(0);
    if (token_.kind != TokenKind::kEnd) Expected("End of text");
    return std::move(out_);
  }

 private:
  [[noreturn]] void Error(const std::string& text) const {
    // Next stores the line in token_ before it scans the token, so errors raised while scanning
    // name the right line too.
    throw EParserError(text + " on line " + std::to_string(token_.line));
  }
  // For places where token_ has already moved on, or where one token spans several lines.
  [[noreturn]] void ErrorAtLine(const std::string& text, int line) const {
    throw EParserError(text + " on line " + std::to_string(line));
  }
  [[noreturn]] void Expected(const std::string& what) const {
    Error(what + " expected but " + Describe(token_) + " found");
  }
  static std::string Describe(const Token& token) {
    switch (token.kind) {
      case TokenKind::kEnd:
        return "end of text";
      case TokenKind::kIdent:
        return "'" + token.text + "'";
      case TokenKind::kString:
        return "a string";
      case TokenKind::kInteger:
        return "a number";
      case TokenKind::kBinary:
        return "binary data";
      case TokenKind::kSymbol:
        return "'" + token.text + "'";
    }
    return "?";
  }

  // --- the tokens
  char Peek(size_t ahead = 0) const {
    // The '\0' given past the end is neither a digit, a quote nor an identifier character, so
    // scanning loops need no end test. A NUL byte inside the text looks the same, which is why
    // LexString also asks AtEnd.
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool AtEnd() const { return pos_ >= text_.size(); }

  // Everything up to the space character counts as blank, control characters included. The
  // unsigned comparison makes bytes from 128 up stop the scan, so that Next reports them. Lines
  // are counted here and in LexBinary, the two places that step over line breaks.
  void SkipBlanks() {
    while (!AtEnd()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
      } else if (static_cast<unsigned char>(c) > ' ') {
        return;
      }
      ++pos_;
    }
  }

  void Next() {
    SkipBlanks();
    // Clears the previous token. At the end of the text the kind stays kEnd, so calling Next again
    // there is harmless.
    token_ = Token();
    token_.line = line_;
    if (AtEnd()) return;
    char c = text_[pos_];
    if (IsIdentStart(c)) {
      LexIdent();
    } else if (c == '\'' || c == '#') {
      LexString();
    } else if (IsDigit(c) || c == '$') {
      LexNumber();
    } else if (c == '{') {
      LexBinary();
    } else if (std::string_view("=:[](),+-<>").find(c) != std::string_view::npos) {
      // '<' is accepted here so that ConvertValue can answer a collection with its own message
      // instead of "Invalid character".
      token_.kind = TokenKind::kSymbol;
      token_.text = std::string(1, c);
      ++pos_;
    } else {
      std::string shown =
          static_cast<unsigned char>(c) >= ' ' && static_cast<unsigned char>(c) < 127
              ? "'" + std::string(1, c) + "'"
              : "#" + std::to_string(static_cast<unsigned char>(c));
      Error("Invalid character " + shown);
    }
  }

  // Identifiers may be dotted: property paths (Font.Height) and references (Form2.Button1).
  void LexIdent() {
    // At least 1, as Next has already seen an identifier start at pos_.
    size_t length = IdentLength(text_.substr(pos_), true);
    token_.kind = TokenKind::kIdent;
    token_.text = std::string(text_.substr(pos_, length));
    pos_ += length;
  }

  // Quoted parts ('it''s') and character codes (#13, #$0D) written next to each other make one
  // string.
  void LexString() {
    token_.kind = TokenKind::kString;
    // Parts join only when nothing stands between them: 'a'#13'b' is one string of three
    // characters, while 'a' 'b' gives two tokens, and so two values in a list.
    while (Peek() == '\'' || Peek() == '#') {
      if (Peek() == '\'') {
        ++pos_;
        while (true) {
          if (AtEnd() || Peek() == '\n' || Peek() == '\r') Error("Unterminated string");
          char c = text_[pos_++];
          if (c == '\'') {
            // A quote ends the part unless another follows. For 'it''s' the second quote of the
            // pair is skipped and one is stored.
            if (Peek() != '\'') break;
            ++pos_;
          }
          token_.text.push_back(c);
        }
      } else {
        ++pos_;
        int64_t code = 0;
        size_t digits = 0;
        if (Peek() == '$') {
          ++pos_;
          // The loop stops as soon as the code passes 255, so a long run of digits cannot
          // overflow. In the decimal loop below, #300 goes through 3 and 30 to 300 and is then out
          // of range.
          for (; HexDigitValue(Peek()) >= 0 && code <= 255; ++digits)
            code = code * 16 + HexDigitValue(text_[pos_++]);
        } else {
          for (; IsDigit(Peek()) && code <= 255; ++digits) code = code * 10 + (text_[pos_++] - '0');
        }
        if (digits == 0) Error("Character code expected after '#'");
        if (code > 255) Error("Character code out of range");
        token_.text.push_back(static_cast<char>(code));
      }
    }
  }

  void LexNumber() {
    token_.kind = TokenKind::kInteger;
    const int64_t limit = int64_t{1} << 32;  // enough to tell overflow; range checked later
    size_t digits = 0;
    if (Peek() == '$') {
      ++pos_;
      for (; HexDigitValue(Peek()) >= 0; ++digits) {
        // Testing the limit after each digit keeps the next multiplication well inside 64 bits.
        // 4294967296 still passes here and is refused by the 32-bit checks of the grammar.
        token_.number = token_.number * 16 + HexDigitValue(text_[pos_++]);
        if (token_.number > limit) Error("Number out of range");
      }
    } else {
      for (; IsDigit(Peek()); ++digits) {
        token_.number = token_.number * 10 + (text_[pos_++] - '0');
        if (token_.number > limit) Error("Number out of range");
      }
      if (Peek() == '.' || Peek() == 'e' || Peek() == 'E')
        Error("Floating point numbers are not supported");
    }
    // A decimal number has at least the digit that brought Next here, so no digits means a lone
    // "$".
    if (digits == 0) Error("Number expected after '$'");
    // Refuses 12ab as a whole instead of reading a number followed by an identifier.
    if (IsIdentChar(Peek())) Error("Invalid number");
  }

  // { 0A1B ... }: hexadecimal bytes, blanks and line breaks between them ignored.
  void LexBinary() {
    token_.kind = TokenKind::kBinary;
    // The data may run over many lines; if the closing brace is missing, the error names the line
    // of the opening one.
    int start_line = line_;
    ++pos_;
    // The first digit of a byte waiting for its second, or -1 when there is none. It survives
    // blanks, so "0 A" is the single byte 10.
    int high = -1;
    while (true) {
      if (AtEnd()) ErrorAtLine("Unterminated binary data", start_line);
      char c = text_[pos_++];
      if (c == '}') break;
      if (c == '\n') ++line_;
      if (static_cast<unsigned char>(c) <= ' ') continue;
      int value = HexDigitValue(c);
      if (value < 0) ErrorAtLine("Invalid binary data", line_);
      if (high < 0) {
        high = value;
      } else {
        token_.text.push_back(static_cast<char>(high * 16 + value));
        high = -1;
      }
    }
    // An odd number of digits leaves half a byte over.
    if (high >= 0) ErrorAtLine("Invalid binary data", line_);
  }

  // Matches identifier tokens only, so the string 'end' is never taken for the keyword.
  bool IsIdent(std::string_view word) const {
    return token_.kind == TokenKind::kIdent && SameText(token_.text, word);
  }
  bool IsSymbol(char c) const {
    return token_.kind == TokenKind::kSymbol && token_.text.size() == 1 && token_.text[0] == c;
  }
  void ExpectSymbol(char c) {
    if (!IsSymbol(c)) Expected("'" + std::string(1, c) + "'");
    Next();
  }
  // LexIdent reads a dotted path as one token, so a dot has to be refused here. The text is copied
  // before Next replaces the token.
  std::string ExpectName(const std::string& what) {
    if (token_.kind != TokenKind::kIdent || token_.text.find('.') != std::string::npos)
      Expected(what);
    if (token_.text.size() > 255) Error(what + " too long");
    std::string name = token_.text;
    Next();
    return name;
  }

  // --- the binary form
  void Byte(uint8_t b) { out_.push_back(static_cast<char>(b)); }
  // Lowest byte first: 300 in two bytes is 2C 01. A negative value arrives in two's complement, so
  // -2 in one byte is FE.
  void Number(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) Byte(static_cast<uint8_t>(value >> (8 * i)));
  }
  // The length must fit one byte. Callers make sure of 255 at most; a longer text would store a
  // wrapped length and spoil all that follows.
  void ShortStr(std::string_view text) {
    Byte(static_cast<uint8_t>(text.size()));
    out_.append(text);
  }
  // Takes the smallest tag that holds the value: 127 is 02 7F, 128 is 03 80 00, 40000 is 04 40 9C
  // 00 00. Callers have already limited the value to 32 bits.
  void Integer(int64_t value) {
    if (value >= INT8_MIN && value <= INT8_MAX) {
      Byte(vaInt8);
      Number(static_cast<uint64_t>(value), 1);
    } else if (value >= INT16_MIN && value <= INT16_MAX) {
      Byte(vaInt16);
      Number(static_cast<uint64_t>(value), 2);
    } else {
      Byte(vaInt32);
      Number(static_cast<uint64_t>(value), 4);
    }
  }
  // Must be called before the bytes of the item are written. As out_ only grows, the offsets are
  // in ascending order, which the search in LineOf relies on.
  void Note(int line) {
    if (line_map_ != nullptr) line_map_->emplace_back(static_cast<int64_t>(out_.size()), line);
  }

  // --- the grammar
  void ConvertObject(int depth) {
    // Bounds the recursion, so deeply nested input ends in an error instead of exhausting the
    // stack.
    if (depth > kMaxDepth) Error("Objects nested too deeply");
    uint8_t flags = 0;
    if (IsIdent("inherited"))
      flags = 1;
    else if (IsIdent("inline"))
      flags = 4;
    else if (!IsIdent("object"))
      Expected("'object'");
    int line = token_.line;
    Next();
    std::string name;
    // Whether this is the name or the class shows only at the next token: without a ":" the object
    // is unnamed and this was its class.
    std::string class_name = ExpectName("Identifier");
    if (IsSymbol(':')) {
      Next();
      name = std::move(class_name);
      class_name = ExpectName("Class name");
    }
    if (!filer_detail::IsValidName(filer_detail::NameKind::kClass, class_name))
      ErrorAtLine(filer_detail::InvalidNameText(filer_detail::NameKind::kClass, class_name), line);
    std::optional<int64_t> child_pos;
    if (IsSymbol('[')) {
      Next();
      child_pos = SignedInteger();
      ExpectSymbol(']');
    }
    // Nothing is written until the whole heading is read, because the binary form puts flags and
    // position first and the text puts the position last. `inherited Ok: TButton [2]` becomes F3,
    // 02 02, 07 TButton, 02 Ok.
    Note(line);
    if (child_pos) flags |= 2;
    if (flags != 0) Byte(static_cast<uint8_t>(0xF0 | flags));
    if (child_pos) Integer(*child_pos);
    ShortStr(class_name);
    ShortStr(name);
    // Properties come before children. Once a child has begun, only another object or "end" is
    // accepted, so a property after a child is an error.
    while (!IsIdent("end") && !IsIdent("object") && !IsIdent("inherited") && !IsIdent("inline"))
      ConvertProperty(depth);
    // Ends the properties. A property name has at least one character, so its length byte cannot
    // be mistaken for this zero.
    Byte(vaNull);
    while (!IsIdent("end")) ConvertObject(depth + 1);
    Byte(vaNull);
    Next();
  }

  // An integer of 32 bits, with or without a "-" before it: a value, and a child position
  // (which the binary reader takes as any integer value, and the converter writes as it is).
  int64_t SignedInteger() {
    const bool negative = IsSymbol('-');
    if (negative) Next();
    if (token_.kind != TokenKind::kInteger) Expected("Number");
    // The negative range reaches one further: 2147483648 is accepted only after a "-".
    if (token_.number > int64_t{INT32_MAX} + (negative ? 1 : 0)) Error("Number out of range");
    const int64_t value = negative ? -token_.number : token_.number;
    Next();
    return value;
  }

  void ConvertProperty(int depth) {
    if (token_.kind != TokenKind::kIdent) Expected("Property name");
    if (token_.text.size() > 255) Error("Property name too long");
    Note(token_.line);
    // Written before Next, which replaces the token holding the name.
    ShortStr(token_.text);
    Next();
    ExpectSymbol('=');
    ConvertValue(depth);
  }

  void ConvertValue(int depth) {
    if (depth > kMaxDepth) Error("Values nested too deeply");
    switch (token_.kind) {
      case TokenKind::kInteger:
        if (token_.number > INT32_MAX) Error("Number out of range");
        // The sign-free case; a leading "-" is a symbol and goes through SignedInteger below.
        Integer(token_.number);
        Next();
        return;
      case TokenKind::kString:
        ConvertString();
        return;
      case TokenKind::kIdent:
        ConvertIdent();
        return;
      case TokenKind::kBinary:
        Byte(vaBinary);
        Number(token_.text.size(), 4);
        out_.append(token_.text);
        Next();
        return;
      case TokenKind::kSymbol:
        break;
      case TokenKind::kEnd:
        Expected("Value");
    }
    if (IsSymbol('-')) {
      Integer(SignedInteger());
    } else if (IsSymbol('[')) {
      ConvertSet();
    } else if (IsSymbol('(')) {
      Next();
      Byte(vaList);
      while (!IsSymbol(')')) {
        // Names the missing ")" when the text ends inside a list; ConvertValue would only report a
        // missing value.
        if (token_.kind == TokenKind::kEnd) Expected("')'");
        ConvertValue(depth + 1);
      }
      Byte(vaNull);
      Next();
    } else if (IsSymbol('<')) {
      Error("Collections are not supported");
    } else {
      Expected("Value");
    }
  }

  void ConvertString() {
    std::string value = token_.text;
    Next();
    // Pieces joined by "+" are gathered first, because the choice of tag depends on the total
    // length: 255 characters still fit vaString, 256 need vaLString with the length 00 01 00 00.
    while (IsSymbol('+')) {
      Next();
      if (token_.kind != TokenKind::kString) Expected("String");
      value += token_.text;
      Next();
    }
    if (value.size() <= 255) {
      Byte(vaString);
      ShortStr(value);
    } else {
      Byte(vaLString);
      Number(value.size(), 4);
      out_.append(value);
    }
  }

  void ConvertIdent() {
    // These three words have tags of their own, so they are tested before the text is stored as an
    // identifier.
    if (SameText(token_.text, "False")) {
      Byte(vaFalse);
    } else if (SameText(token_.text, "True")) {
      Byte(vaTrue);
    } else if (SameText(token_.text, "nil")) {
      Byte(vaNil);
    } else {
      if (token_.text.size() > 255) Error("Identifier too long");
      Byte(vaIdent);
      ShortStr(token_.text);
    }
    Next();
  }

  void ConvertSet() {
    Next();
    Byte(vaSet);
    // [] is stored as 0B 00, and [akLeft, akTop] as 0B, 06 akLeft, 05 akTop, 00. After a comma
    // another element must follow, so [akLeft,] is refused.
    if (!IsSymbol(']')) {
      while (true) {
        ShortStr(ExpectName("Identifier"));
        if (IsSymbol(']')) break;
        ExpectSymbol(',');
      }
    }
    Byte(0);
    Next();
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
  Token token_;
  std::string out_;
  std::vector<std::pair<int64_t, int>>* line_map_ = nullptr;
};

// --- binary to text ----------------------------------------------------------------------

class BinaryToText {
 public:
  explicit BinaryToText(std::string_view bytes) : bytes_(bytes) {}

  std::string Convert() {
    // Data shorter than four bytes gives a shorter piece, which fails the comparison as well.
    if (bytes_.substr(0, 4) != "TPF0") Error("Invalid stream format", 0);
    pos_ = 4;
    ConvertObject(0, 0);
    return std::move(out_);
  }

 private:
  [[noreturn]] static void Error(const std::string& text, size_t offset) {
    throw EReadError(text + " at byte " + std::to_string(offset));
  }
  void Need(size_t count) const {
    // pos_ never passes the end, so the subtraction cannot wrap, whereas pos_ + count could where
    // size_t has 32 bits.
    if (bytes_.size() - pos_ < count)
      Error("Unexpected end of the form description", bytes_.size());
  }
  uint8_t Byte() {
    Need(1);
    return static_cast<uint8_t>(bytes_[pos_++]);
  }
  // Raises at the end of the data, so loops that look for a closing zero stop with an error on
  // truncated input.
  uint8_t PeekByte() const {
    Need(1);
    return static_cast<uint8_t>(bytes_[pos_]);
  }
  uint64_t Number(int count) {
    Need(static_cast<size_t>(count));
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
      value |= uint64_t{static_cast<uint8_t>(bytes_[pos_++])} << (8 * i);
    return value;
  }
  std::string Bytes(uint64_t count) {
    // Checked before the copy, so a corrupt length of several gigabytes raises an error instead of
    // allocating that much.
    Need(count);
    std::string result(bytes_.substr(pos_, count));
    pos_ += count;
    return result;
  }
  std::string ShortStr() { return Bytes(Byte()); }
  // A short string that must be a name of its kind: one the text reader would refuse or read
  // as something else is refused here, before it is written.
  std::string Name(filer_detail::NameKind kind) {
    // The offset of the length byte, which is where the error places a bad name.
    size_t at = pos_;
    std::string name = ShortStr();
    if (!filer_detail::IsValidName(kind, name))
      Error(filer_detail::InvalidNameText(kind, name), at);
    return name;
  }
  // The next element of a set, or "" at its end.
  std::string SetElement() {
    // ShortStr consumes the zero length byte and returns "", so the terminator is already behind
    // when the loop in ConvertValue ends.
    if (PeekByte() == 0) return ShortStr();
    return Name(filer_detail::NameKind::kSetElement);
  }
  static std::string Indent(int level) { return std::string(static_cast<size_t>(level) * 2, ' '); }

  // level sets the indentation; depth counts nesting against kMaxDepth and also grows for values.
  void ConvertObject(int level, int depth) {
    if (depth > kMaxDepth) Error("Objects nested too deeply", pos_);
    uint8_t flags = 0;
    std::string child_pos;
    if ((PeekByte() & 0xF0) == 0xF0) {
      flags = Byte() & 0x0F;
      if (flags & 2) {
        size_t at = pos_;
        // Any value is converted first and judged by its text: only the integer tags give text
        // that starts with a digit or "-".
        std::string value = ConvertValue(level, depth + 1);
        if (value.empty() || !(IsDigit(value[0]) || value[0] == '-'))
          Error("Invalid child position", at);
        child_pos = " [" + value + "]";
      }
    }
    std::string class_name = Name(filer_detail::NameKind::kClass);
    std::string name = Name(filer_detail::NameKind::kComponent);
    out_ += Indent(level);
    // If both bits are set, "inherited" wins, as the text form has room for one word only.
    out_ += (flags & 1) ? "inherited " : (flags & 4) ? "inline " : "object ";
    out_ += name.empty() ? class_name : name + ": " + class_name;
    out_ += child_pos + "\n";
    while (PeekByte() != vaNull) {
      // Read in a statement of its own: within one expression, the name and the value might be
      // read in either order.
      std::string prop = Name(filer_detail::NameKind::kProperty);
      out_ += Indent(level + 1) + prop + " = " + ConvertValue(level + 1, depth + 1) + "\n";
    }
    ++pos_;
    while (PeekByte() != vaNull) ConvertObject(level + 1, depth + 1);
    ++pos_;
    out_ += Indent(level) + "end\n";
  }

  std::string ConvertValue(int level, int depth) {
    if (depth > kMaxDepth) Error("Values nested too deeply", pos_);
    size_t at = pos_;
    switch (Byte()) {
      case vaList: {
        std::string text = "(";
        while (PeekByte() != vaNull)
          text += "\n" + Indent(level + 1) + ConvertValue(level + 1, depth + 1);
        ++pos_;
        return text + ")";
      }
      case vaInt8:
        // The cast to the signed type restores the sign: byte FE is 254 as read and -2 as written.
        // The two wider cases work the same way.
        return std::to_string(static_cast<int8_t>(Number(1)));
      case vaInt16:
        return std::to_string(static_cast<int16_t>(Number(2)));
      case vaInt32:
        return std::to_string(static_cast<int32_t>(Number(4)));
      case vaString:
        return Quoted(ShortStr(), level);
      case vaLString:
        return Quoted(Bytes(Number(4)), level);
      case vaIdent:
        return Name(filer_detail::NameKind::kIdent);
      case vaFalse:
        return "False";
      case vaTrue:
        return "True";
      case vaNil:
        return "nil";
      case vaBinary:
        return Hex(Bytes(Number(4)), level);
      case vaSet: {
        std::string text = "[";
        for (std::string name = SetElement(); !name.empty(); name = SetElement()) {
          // More than the opening bracket means that an element is already there.
          if (text.size() > 1) text += ", ";
          text += name;
        }
        return text + "]";
      }
      default:
        // Also reached by the listed but unsupported tags and by a zero where a value must stand.
        // at points to the tag itself, as pos_ is already past it.
        Error("Unsupported value type " + std::to_string(static_cast<uint8_t>(bytes_[at])), at);
    }
  }

  // Printable characters in quotes, everything else as #n; a long string continues with " +"
  // on the next lines.
  static std::string Quoted(const std::string& value, int level) {
    // The loop below would write nothing at all for an empty string, where '' is needed.
    if (value.empty()) return TextFormString(value);
    std::string text;
    for (size_t start = 0; start < value.size(); start += kStringChunk) {
      if (start > 0) {
        // The "+" keeps the pieces one value; in a list, a string on the next line would otherwise
        // count as a further element. 130 bytes give pieces of 64, 64 and 2.
        text += " +\n";
        text += Indent(level + 1);
      }
      text += TextFormString(std::string_view(value).substr(start, kStringChunk));
    }
    return text;
  }

  static std::string Hex(const std::string& bytes, int level) {
    std::string text = "{";
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Starts a new line every 32 bytes, the first included; empty data gives {}.
      if (i % 32 == 0) text += "\n" + Indent(level + 1);
      AppendHexByte(text, static_cast<unsigned char>(bytes[i]));
    }
    return text + "}";
  }

  std::string_view bytes_;
  size_t pos_ = 0;
  std::string out_;
};

// Reads from the current position in blocks until Read returns nothing more.
std::string ReadAll(TStream& input) {
  std::string bytes;
  char buffer[16384];
  for (int64_t n; (n = input.Read(buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

// A reader's byte offsets named by the line of the text they came from.
std::function<std::string(int64_t)> LineOf(std::vector<std::pair<int64_t, int>> line_map) {
  // The map is moved into the function, which is called long after the local map of ReadFromText
  // has been emptied.
  return [line_map = std::move(line_map)](int64_t offset) {
    auto after = std::upper_bound(
        line_map.begin(), line_map.end(), offset,
        [](int64_t value, const std::pair<int64_t, int>& entry) { return value < entry.first; });
    int line = after == line_map.begin() ? 1 : std::prev(after)->second;
    return "on line " + std::to_string(line);
  };
}

TComponent* ReadFromText(std::string_view text, TComponent* root) {
  std::vector<std::pair<int64_t, int>> line_map;
  // The whole text is converted before the reader starts, so a syntax error is raised before any
  // component is created or changed.
  std::string binary = TextToBinary(text).Convert(&line_map);
  TMemoryStream stream;
  stream.WriteString(binary);
  // Writing left the position at the end; the reader starts at the current one.
  stream.SetPosition(0);
  TReader reader(stream);
  // Has to be set before the read, since errors ask for the place while it runs.
  reader.PositionText = LineOf(std::move(line_map));
  return reader.ReadRootComponent(root);
}

TComponent* ReadFromBinary(std::string_view bytes, TComponent* root) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  TReader reader(stream);
  return reader.ReadRootComponent(root);
}

}  // namespace

void kvcl::ObjectTextToBinary(TStream& Input, TStream& Output) {
  // The result is complete before anything is written, so a failed conversion leaves Output
  // untouched. ObjectBinaryToText works the same way.
  Output.WriteString(ObjectTextToBinary(ReadAll(Input)));
}

std::string kvcl::ObjectTextToBinary(std::string_view Text) {
  return TextToBinary(Text).Convert(nullptr);
}

void kvcl::ObjectBinaryToText(TStream& Input, TStream& Output) {
  Output.WriteString(ObjectBinaryToText(ReadAll(Input)));
}

std::string kvcl::ObjectBinaryToText(std::string_view Bytes) {
  return BinaryToText(Bytes).Convert();
}

void kvcl::ReadComponentText(std::string_view Text, TComponent* Root) {
  // A null root would make the reader create a new one, which nobody would own here as the result
  // is dropped.
  if (Root == nullptr) throw EFilerError("No component to read the form description into");
  ReadFromText(Text, Root);
}

void kvcl::ReadComponentBinary(std::string_view Bytes, TComponent* Root) {
  if (Root == nullptr) throw EFilerError("No component to read the form description into");
  ReadFromBinary(Bytes, Root);
}

std::unique_ptr<TComponent> kvcl::CreateComponentFromText(std::string_view Text) {
  // Passing null asks for a new root, which the caller of the reader owns; the unique_ptr takes it
  // over at once.
  return std::unique_ptr<TComponent>(ReadFromText(Text, nullptr));
}

std::unique_ptr<TComponent> kvcl::CreateComponentFromBinary(std::string_view Bytes) {
  return std::unique_ptr<TComponent>(ReadFromBinary(Bytes, nullptr));
}

std::string kvcl::WriteComponentBinary(TComponent* Root) {
  TMemoryStream stream;
  TWriter writer(stream);
  writer.WriteRootComponent(Root);
  return stream.DataString();
}

std::string kvcl::WriteComponentText(TComponent* Root) {
  // Goes through the binary form, so both forms hold the same content and the same name checks
  // apply.
  return ObjectBinaryToText(WriteComponentBinary(Root));
}

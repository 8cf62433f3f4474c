// The header fields the encoder writes (RFC 5322 section 2.2: a field is a name, a colon and a
// body; a line beginning with a blank or a tab continues the field before it, and unfolding
// removes the CR LF before it), and the encoded words of their text (RFC 2047), decoded here
// on their own so that the check does not lean on the decoder it would test.
#include "encodedheaders.h"

#include <algorithm>
#include <string_view>

#include "classlib/sysutils.h"
#include "fuzzsupport.h"
#include "mail/model/kvmsgcls.h"

using namespace kvcl;

namespace fuzz {

namespace {

// Newsgroup names are ASCII tokens (RFC 5536 section 3.1.4): the encoder drops the control
// bytes but tab, DEL and the bytes of 128 or more from them; line breaks go as everywhere else.
// Stated here apart from the encoder, so that a change there shows up.
std::string AsTokenText(const std::string& text) {
  std::string kept;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 32 && byte < 127) || c == '\t' || c == '\r' || c == '\n' || c == '\0') kept += c;
  }
  return kept;
}

// The header names the encoder deletes from Headers before writing the rest of them, as the
// oracle states them (not taken from the encoder, so that a change there shows up here).
constexpr std::string_view kStandardHeaders =
    "From To CC BCC Return-Receipt-To X-Priority Subject Mime-Version Content-Type X-Encoding "
    "Content-Transfer-Encoding";

constexpr char kEscape = 27;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsContinuation(std::string_view line) {
  return !line.empty() && IsBlank(line[0]);
}

bool HoldsEightBit(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Whether the harness can tell what text reads as in the block: the encoder drops or
// replaces line breaks and NUL bytes, and 7-bit text holding "=?" would read as a word here.
bool Predictable(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
         text.find("=?") == std::string_view::npos;
}

std::string WithoutBreakBytes(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  return out;
}

// Whether a line of Headers is a field called name ("date:" counts for "Date").
bool IsField(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         SameText(line.substr(0, name.size()), name);
}

// --- RFC 2047 words, decoded to their bytes whatever their charset

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::string> DecodeB(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const int digit = Base64Digit(c);
    if (digit < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> DecodeQ(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += ' ';
    } else if (text[i] == '=') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The word =?charset?B|Q?text?= at the start of text: its bytes and its length.
std::optional<std::pair<std::string, size_t>> WordAt(std::string_view text) {
  if (!text.starts_with("=?")) return std::nullopt;
  const size_t charset_end = text.find('?', 2);
  if (charset_end == std::string_view::npos || charset_end == 2 || charset_end + 2 >= text.size() ||
      text[charset_end + 2] != '?')
    return std::nullopt;
  const char letter = text[charset_end + 1];
  const size_t start = charset_end + 3;
  const size_t end = text.find("?=", start);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view encoded = text.substr(start, end - start);
  if (encoded.find_first_of(" \t?") != std::string_view::npos) return std::nullopt;
  std::optional<std::string> bytes;
  if (letter == 'B' || letter == 'b') bytes = DecodeB(encoded);
  if (letter == 'Q' || letter == 'q') bytes = DecodeQ(encoded);
  if (!bytes) return std::nullopt;
  return std::make_pair(*bytes, end + 2);
}

// Text with its encoded words decoded; blanks between two words are dropped (section 6.2).
std::string DecodedWords(std::string_view text) {
  std::string out;
  bool after_word = false;
  for (size_t i = 0; i < text.size();) {
    size_t blanks = 0;
    while (i + blanks < text.size() && IsBlank(text[i + blanks])) ++blanks;
    if (const auto word = WordAt(text.substr(i + blanks))) {
      if (!after_word) out.append(text.substr(i, blanks));
      out += word->first;
      i += blanks + word->second;
      after_word = true;
      continue;
    }
    if (blanks > 0) {
      out.append(text.substr(i, blanks));
      i += blanks;
    } else {
      out += text[i++];
    }
    after_word = false;
  }
  return out;
}

// A display name as a quoted string (RFC 5322 section 3.2.4) without its quotes and escapes.
std::string Unquoted(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  std::string out;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '\\' && i + 2 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// --- the intended fields

HeaderField Field(const std::string& name, int lines = 1, bool added = false) {
  HeaderField field;
  field.Name = name;
  field.Lines = lines;
  field.Added = added;
  return field;
}

IntendedAddress Intended(const TkvMailAddress& address) {
  IntendedAddress intended;
  const std::string& name = address.Name.str();
  if (Predictable(name)) intended.Name = Trimmed(name);
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of + here.
  intended.Spec.assign("<").append(WithoutBreakBytes(address.Address.str())).append(">");
  return intended;
}

void AddAddressField(std::vector<HeaderField>& fields, const char* name,
                     const TkvAddressList& list) {
  if (list.Count() == 0) return;
  HeaderField field = Field(name, list.Count());
  field.AddressPerLine = true;
  for (int i = 0; i < list.Count(); ++i) field.Addresses.push_back(Intended(*list.Items(i)));
  fields.push_back(field);
}

// A field of text that goes out as it stands in 7-bit text, and may be folded as encoded words
// when it holds 8-bit bytes.
HeaderField TextField(const std::string& name, const std::string& text, int lines) {
  HeaderField field = Field(name, HoldsEightBit(text) ? kFoldedLines : lines);
  if (Predictable(text)) field.Text = Trimmed(text);
  return field;
}

// The custom lines as they are written: Headers without the first line of each standard name
// (with its continuation lines); a continuation line adds a line to the field before it.
void AddCustomFields(std::vector<HeaderField>& fields, const TkvHeaders& headers) {
  TkvHeaders custom;
  custom.Assign(&headers);
  for (size_t start = 0; start < kStandardHeaders.size();) {
    const size_t blank = std::min(kStandardHeaders.find(' ', start), kStandardHeaders.size());
    DeleteHeader(custom, std::string(kStandardHeaders.substr(start, blank - start)));
    start = blank + 1;
  }
  const std::vector<std::string>& lines = custom.Lines();
  for (size_t first = 0; first < lines.size();) {
    size_t end = first + 1;
    while (end < lines.size() && IsContinuation(lines[end])) ++end;
    if (IsContinuation(lines[first])) {
      // Lines that continue whichever field the encoder wrote before them: as they stand, or,
      // holding 8-bit bytes, joined and written again as encoded words, folded anew.
      if (!fields.empty()) {
        HeaderField& before = fields.back();
        bool eight_bit = false;
        for (size_t i = first; i < end; ++i) eight_bit = eight_bit || HoldsEightBit(lines[i]);
        if (eight_bit) {
          before.Lines = kFoldedLines;
        } else if (before.Lines != kFoldedLines) {
          before.Lines += static_cast<int>(end - first);
        }
        before.Extended = true;
      }
    } else {
      std::string body;
      for (size_t i = first; i < end; ++i) body += lines[i];
      const size_t colon = body.find(':');
      fields.push_back(
          TextField(body.substr(0, colon), body.substr(colon + 1), static_cast<int>(end - first)));
    }
    first = end;
  }
}

void AddRequiredFields(std::vector<HeaderField>& fields, const TkvHeaders& headers) {
  for (const char* name : {"Date", "Message-ID"}) {
    const auto& lines = headers.Lines();
    const bool held = std::any_of(lines.begin(), lines.end(),
                                  [&](const std::string& line) { return IsField(line, name); });
    if (!held) fields.push_back(Field(name, 1, true));
  }
}

// --- the written fields

struct WrittenField {
  std::string Name;
  std::vector<std::string> Lines;
};

std::vector<WrittenField> ReadFields(const std::string& block, const std::string& text) {
  std::vector<WrittenField> fields;
  size_t start = 0;
  while (start < block.size()) {
    const size_t end = block.find("\r\n", start);
    const std::string line = block.substr(start, end - start);
    start = end + 2;
    Require(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
            "a header line holds a lone CR, LF or NUL", text);
    if (IsContinuation(line)) {
      Require(!fields.empty(), "the header block begins with a continuation line", text);
      fields.back().Lines.push_back(line);
      continue;
    }
    const size_t colon = line.find(':');
    Require(colon != std::string::npos && colon > 0, "a header line that is no field", line);
    const std::string name = line.substr(0, colon);
    Require(name.find_first_of(" \t") == std::string::npos, "a field name with a blank", line);
    fields.push_back({name, {line}});
  }
  return fields;
}

std::string Describe(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}

// Takes the added fields (Date, Message-ID) out of written wherever they stand.
void TakeAddedFields(std::vector<WrittenField>& written, const std::vector<HeaderField>& intended,
                     const std::string& text) {
  for (const HeaderField& field : intended) {
    if (!field.Added) continue;
    auto found = std::find_if(written.begin(), written.end(),
                              [&](const WrittenField& w) { return SameText(w.Name, field.Name); });
    Require(found != written.end(), "an added field is missing", text);
    // Lines of the custom lines may continue it (see AddCustomFields).
    Require(field.Lines == kFoldedLines || found->Lines.size() == static_cast<size_t>(field.Lines),
            "an added field of another line count than intended", text);
    for (const std::string& line : found->Lines)
      Require(!HoldsEightBit(line), "an added field holds 8-bit text", line);
    written.erase(found);
  }
}

// Takes the content fields of the body writer off the end of written.
int TakeContentFields(std::vector<WrittenField>& written) {
  int content_types = 0;
  while (!written.empty()) {
    const WrittenField& field = written.back();
    const bool is_type = SameText(field.Name, "Content-Type");
    if (!is_type && !SameText(field.Name, "Content-Transfer-Encoding") &&
        !SameText(field.Name, "Content-Disposition"))
      break;
    // A parameter of 8-bit text goes out in RFC 2231 form and may be folded before it.
    for (const std::string& line : field.Lines)
      Require(!HoldsEightBit(line), "a content field holds 8-bit text", line);
    content_types += is_type;
    written.pop_back();
  }
  return content_types;
}

// Bytes of 128 or more may stand in a line only inside an addr-spec of the field's addresses
// that holds them itself; everywhere else a header line is 7-bit text.
void CheckSevenBit(const WrittenField& written, const HeaderField& intended) {
  std::string specs;
  for (const IntendedAddress& address : intended.Addresses) specs += " " + address.Spec;
  // The longest first, as one address may hold another.
  std::vector<std::string> eight_bit;
  for (const IntendedAddress& address : intended.Addresses)
    if (HoldsEightBit(address.Spec)) eight_bit.push_back(address.Spec);
  std::sort(eight_bit.begin(), eight_bit.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (std::string line : written.Lines) {
    for (const std::string& spec : eight_bit) {
      for (size_t at = line.find(spec); at != std::string::npos; at = line.find(spec, at))
        line.erase(at, spec.size());
    }
    Require(!HoldsEightBit(line), "a header line holds 8-bit text",
            line + " | " + written.Name + specs);
  }
}

// The address text (a display name, then the address in angle brackets) ends with that address,
// and its name reads as intended.
void CheckAddress(std::string_view text, const IntendedAddress& address, bool comma,
                  const std::string& field) {
  const std::string end = address.Spec + (comma ? "," : "");
  const std::string trimmed = Trimmed(text);
  Require(trimmed.ends_with(end), "an address field does not end with its address", field);
  if (!address.Name) return;
  const std::string name =
      Trimmed(DecodedWords(std::string_view(trimmed).substr(0, trimmed.size() - end.size())));
  Require(name == *address.Name || Trimmed(Unquoted(name)) == *address.Name,
          "a display name does not read as given", "read " + name + " | " + field);
}

void CheckField(const WrittenField& written, const HeaderField& intended) {
  std::string whole;
  for (const std::string& line : written.Lines) whole += line + "\r\n";
  if (intended.Lines != kFoldedLines)
    Require(written.Lines.size() == static_cast<size_t>(intended.Lines),
            "a field of another line count than intended", whole);
  CheckSevenBit(written, intended);
  if (intended.Extended) return;
  std::string body;  // unfolded, after the colon
  for (const std::string& line : written.Lines) body += line;
  body.erase(0, body.find(':') + 1);
  if (intended.Text) {
    const std::string read = Trimmed(DecodedWords(body));
    Require(read == *intended.Text, "a field does not read as its text",
            "read " + read + " | intended " + *intended.Text + " | " + whole);
  }
  if (intended.Addresses.empty()) return;
  if (!intended.AddressPerLine) {
    Require(intended.Addresses.size() == 1, "one address per field");
    CheckAddress(body, intended.Addresses[0], false, whole);
    return;
  }
  for (size_t i = 0; i < written.Lines.size(); ++i) {
    std::string_view line = written.Lines[i];
    if (i == 0) line.remove_prefix(line.find(':') + 1);
    CheckAddress(line, intended.Addresses[i], i + 1 < written.Lines.size(), whole);
  }
}

}  // namespace

std::vector<HeaderField> IntendedFields(const TkvCustomMessage& message) {
  const TkvMailAddress& sender = *message.Sender();
  HeaderField from = Field("From", kFoldedLines);
  from.Addresses.push_back(Intended(sender));
  std::vector<HeaderField> fields = {from};
  AddRequiredFields(fields, *message.Headers());
  if (const auto* mail = dynamic_cast<const TkvMessage*>(&message)) {
    AddAddressField(fields, "To", *mail->Recipients());
    AddAddressField(fields, "CC", *mail->CC());
    if (mail->ReturnReceipt) {
      HeaderField receipt = Field("Return-Receipt-To");
      receipt.Addresses.push_back({std::string(), from.Addresses[0].Spec});
      fields.push_back(receipt);
    }
    if (mail->Priority != ptNormal) fields.push_back(Field("X-Priority"));
  } else {
    fields.push_back(TextField("Newsgroups",
                               AsTokenText(static_cast<const TkvArticle&>(message).NewsGroups), 1));
  }
  AddCustomFields(fields, *message.Headers());
  const std::string& subject = message.Subject.str();
  if (!subject.empty()) {
    HeaderField field = TextField("Subject", subject, 1);
    // ISO-2022-JP text beginning with ESC goes out as one B word, whatever bytes it holds.
    const bool jis_word =
        message.CharSet == csISO2022jp && message.Encoding == meMIME && subject[0] == kEscape;
    if (jis_word) field.Lines = 1;
    fields.push_back(field);
  }
  if (message.Encoding == meMIME) fields.push_back(Field("Mime-Version"));
  return fields;
}

void CheckHeaderBlock(const std::string& text, const std::vector<HeaderField>& intended) {
  const size_t end = text.find("\r\n\r\n");
  Require(end != std::string::npos, "no empty line ends the header block", text);
  std::vector<WrittenField> written = ReadFields(text.substr(0, end + 2), text);
  TakeAddedFields(written, intended, text);
  const int content_types = TakeContentFields(written);
  std::vector<HeaderField> expected;
  std::copy_if(intended.begin(), intended.end(), std::back_inserter(expected),
               [](const HeaderField& field) { return !field.Added; });
  const bool mime = std::any_of(intended.begin(), intended.end(), [](const HeaderField& field) {
    return field.Name == "Mime-Version";
  });
  Require(content_types == (mime ? 1 : 0), "not one Content-Type for MIME, none otherwise", text);
  std::vector<std::string> written_names;
  std::vector<std::string> expected_names;
  for (const WrittenField& field : written) written_names.push_back(field.Name);
  for (const HeaderField& field : expected) expected_names.push_back(field.Name);
  const bool same_names =
      written_names.size() == expected_names.size() &&
      std::equal(written_names.begin(), written_names.end(), expected_names.begin(),
                 [](const std::string& a, const std::string& b) { return SameText(a, b); });
  Require(same_names, "the header block holds other fields than intended",
          "written " + Describe(written_names) + "| intended " + Describe(expected_names) + "| " +
              text);
  for (size_t i = 0; i < written.size(); ++i) CheckField(written[i], expected[i]);
}

}  // namespace fuzz

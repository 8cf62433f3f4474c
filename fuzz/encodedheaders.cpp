// The header fields the encoder writes (RFC 5322 section 2.2: a field is a name, a colon and a
// body; a line beginning with a blank or a tab continues the field before it).
#include "encodedheaders.h"

#include <algorithm>
#include <string_view>

#include "classlib/sysutils.h"
#include "fuzzsupport.h"
#include "mail/model/kvmsgcls.h"

namespace fuzz {

namespace {

// The header names the encoder deletes from Headers before writing the rest of them, as the
// oracle states them (not taken from the encoder, so that a change there shows up here).
constexpr std::string_view kStandardHeaders =
    "From To CC BCC Return-Receipt-To X-Priority Subject Mime-Version Content-Type X-Encoding "
    "Content-Transfer-Encoding";

bool IsContinuation(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// Whether a line of Headers is a field called name ("date:" counts for "Date").
bool IsField(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         SameText(line.substr(0, name.size()), name);
}

void AddAddressField(std::vector<HeaderField>& fields, const char* name,
                     const TkvAddressList& list) {
  if (list.Count() > 0) fields.push_back({name, list.Count()});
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
  for (const std::string& line : custom.Lines()) {
    if (IsContinuation(line)) {
      if (!fields.empty()) ++fields.back().Lines;  // whichever field it follows
    } else {
      fields.push_back({line.substr(0, line.find(':'))});
    }
  }
}

void AddRequiredFields(std::vector<HeaderField>& fields, const TkvHeaders& headers) {
  for (const char* name : {"Date", "Message-ID"}) {
    const auto& lines = headers.Lines();
    const bool held = std::any_of(lines.begin(), lines.end(),
                                  [&](const std::string& line) { return IsField(line, name); });
    if (!held) fields.push_back({name, 1, true});
  }
}

std::vector<HeaderField> ReadFields(const std::string& block, const std::string& text) {
  std::vector<HeaderField> fields;
  size_t start = 0;
  while (start < block.size()) {
    const size_t end = block.find("\r\n", start);
    const std::string line = block.substr(start, end - start);
    start = end + 2;
    for (char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      Require(c != '\r' && c != '\n' && c != '\0', "a header line holds a lone CR, LF or NUL",
              text);
      Require(byte < 128, "a header line holds 8-bit text", line);
    }
    if (IsContinuation(line)) {
      Require(!fields.empty(), "the header block begins with a continuation line", text);
      ++fields.back().Lines;
      continue;
    }
    const size_t colon = line.find(':');
    Require(colon != std::string::npos && colon > 0, "a header line that is no field", line);
    const std::string name = line.substr(0, colon);
    Require(name.find_first_of(" \t") == std::string::npos, "a field name with a blank", line);
    fields.push_back({name});
  }
  return fields;
}

std::string Describe(const std::vector<HeaderField>& fields) {
  std::string text;
  for (const HeaderField& field : fields) {
    text += field.Name + "(" + std::to_string(field.Lines) + ") ";
  }
  return text;
}

bool SameFields(const std::vector<HeaderField>& a, const std::vector<HeaderField>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const HeaderField& x, const HeaderField& y) {
           return SameText(x.Name, y.Name) && x.Lines == y.Lines;
         });
}

// Takes the added fields (Date, Message-ID) out of written wherever they stand.
void TakeAddedFields(std::vector<HeaderField>& written, const std::vector<HeaderField>& intended,
                     const std::string& text) {
  for (const HeaderField& field : intended) {
    if (!field.Added) continue;
    auto found = std::find_if(written.begin(), written.end(),
                              [&](const HeaderField& w) { return SameText(w.Name, field.Name); });
    Require(found != written.end() && found->Lines == field.Lines, "an added field is missing",
            text);
    written.erase(found);
  }
}

// Takes the content fields of the body writer off the end of written.
int TakeContentFields(std::vector<HeaderField>& written) {
  int content_types = 0;
  while (!written.empty()) {
    const std::string& name = written.back().Name;
    const bool is_type = SameText(name, "Content-Type");
    if (!is_type && !SameText(name, "Content-Transfer-Encoding") &&
        !SameText(name, "Content-Disposition"))
      break;
    Require(written.back().Lines == 1, "a content field over several lines", name);
    content_types += is_type;
    written.pop_back();
  }
  return content_types;
}

}  // namespace

std::vector<HeaderField> IntendedFields(const TkvCustomMessage& message) {
  std::vector<HeaderField> fields = {{"From"}};
  AddRequiredFields(fields, *message.Headers());
  if (const auto* mail = dynamic_cast<const TkvMessage*>(&message)) {
    AddAddressField(fields, "To", *mail->Recipients());
    AddAddressField(fields, "CC", *mail->CC());
    if (mail->ReturnReceipt) fields.push_back({"Return-Receipt-To"});
    if (mail->Priority != ptNormal) fields.push_back({"X-Priority"});
  } else {
    fields.push_back({"Newsgroups"});
  }
  AddCustomFields(fields, *message.Headers());
  if (!message.Subject.empty()) fields.push_back({"Subject"});
  if (message.Encoding == meMIME) fields.push_back({"Mime-Version"});
  return fields;
}

void CheckHeaderBlock(const std::string& text, const std::vector<HeaderField>& intended) {
  const size_t end = text.find("\r\n\r\n");
  Require(end != std::string::npos, "no empty line ends the header block", text);
  std::vector<HeaderField> written = ReadFields(text.substr(0, end + 2), text);
  TakeAddedFields(written, intended, text);
  const int content_types = TakeContentFields(written);
  std::vector<HeaderField> expected;
  std::copy_if(intended.begin(), intended.end(), std::back_inserter(expected),
               [](const HeaderField& field) { return !field.Added; });
  const bool mime = std::any_of(intended.begin(), intended.end(), [](const HeaderField& field) {
    return field.Name == "Mime-Version";
  });
  Require(content_types == (mime ? 1 : 0), "not one Content-Type for MIME, none otherwise", text);
  Require(SameFields(written, expected), "the header block holds other fields than intended",
          "written " + Describe(written) + "| intended " + Describe(expected) + "| " + text);
}

}  // namespace fuzz

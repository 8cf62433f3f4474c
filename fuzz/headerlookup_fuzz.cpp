// The header lookups on any header block and name: GetHeaderValue finds nothing when no line
// begins with the name and its colon and returns a short text for every header but
// Content-Type and X-UIDL; GetHeaderList gives short items; DeleteHeader removes exactly the
// first such line with its continuation lines.
#include <string>
#include <vector>

#include "classlib/shortstring.h"
#include "classlib/sysutils.h"
#include "common/exceptions.h"
#include "fuzzsupport.h"
#include "mail/model/kvmsgcls.h"

using namespace kvcl;

namespace {

std::string WithColon(const std::string& name) {
  return name.ends_with(':') ? name : name + ":";
}

// The index of the first line that begins with the name and its colon, ASCII case ignored.
int FirstLineCalled(const std::vector<std::string>& lines, const std::string& name) {
  const std::string wanted = UpperCase(WithColon(name));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (UpperCase(lines[i].substr(0, wanted.size())) == wanted) return static_cast<int>(i);
  }
  return -1;
}

bool IsContinuation(const std::string& line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

void CheckValue(const TkvHeaders& headers, const std::string& name) {
  const std::string value = GetHeaderValue(headers, name);
  if (FirstLineCalled(headers.Lines(), name) < 0) {
    fuzz::Require(value.empty(), "a value for a header that is not there", name);
  }
  const std::string bare = UpperCase(name.ends_with(':') ? name.substr(0, name.size() - 1) : name);
  if (bare != "CONTENT-TYPE" && bare != "X-UIDL") {
    fuzz::Require(value.size() <= ShortString::kMaxLength, "a decoded header value longer than 255",
                  name);
  }
}

void CheckList(const TkvHeaders& headers, const std::string& name) {
  TStringList items;
  GetHeaderList(headers, name, items);
  for (const std::string& item : items.Lines()) {
    fuzz::Require(item.size() <= ShortString::kMaxLength, "an address item longer than 255", item);
  }
}

void CheckDelete(TkvHeaders& headers, const std::string& name) {
  std::vector<std::string> expected = headers.Lines();
  const int first = FirstLineCalled(expected, name);
  if (first >= 0) {
    size_t end = static_cast<size_t>(first) + 1;
    while (end < expected.size() && IsContinuation(expected[end])) ++end;
    expected.erase(expected.begin() + first, expected.begin() + static_cast<ptrdiff_t>(end));
  }
  DeleteHeader(headers, name);
  fuzz::Require(headers.Lines() == expected, "DeleteHeader removed the wrong lines", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzReader reader(data, size);
  std::string name = reader.Text(32);
  if (name.empty()) name = "Subject";
  TkvHeaders headers;
  headers.SetText(reader.Rest());
  fuzz::RunCase<EMessageParserError>([&] {
    CheckValue(headers, name);
    CheckList(headers, name);
  });
  fuzz::RunCase<>([&] { CheckDelete(headers, name); });
  return 0;
}

// The address and header-parameter helpers: quotes, parameters, addresses and media types.
#include <gtest/gtest.h>

#include "classlib/sysutils.h"
#include "mail/model/kvmsgcls.h"
#include "model/printers.h"

namespace {

// Checks the helpers that strip quotes, take one parameter out of a header value, split an address
// into name and mailbox, and cut out a media type. Tables pair an input with its result, and the
// input is added to the failure text to identify the row. ParseAddress writes into an object from
// the caller, so its tests fill that object first and then see what was replaced or kept.
TEST(StripQuotes, Cases) {
  // Outer blanks go first, then the quotes at both ends, however many there are.
  const std::pair<std::string, std::string> cases[] = {
      {"  \"\"Ann Smith\"\"  ", "Ann Smith"},
      {"\"\"\"\"", ""},
      {"\"", ""},
      {"", ""},
      {"\" inside blanks \"", " inside blanks "},  // not trimmed again
      {"\tplain\r\n", "plain"},
      {"a\"b", "a\"b"},  // quotes inside stay
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(StripQuotes(text), expected) << text;
}

TEST(GetHeaderParam, Cases) {
  struct Case {
    const char* Name;
    const char* Value;
    const char* Expected;
  };
  // A quoted value may contain "; ", while an unquoted one runs on through a semicolon that has no
  // blank after it. The plain lookup also finds "name" inside "filename".
  const Case cases[] = {
      {"boundary", "multipart/mixed; boundary=\"=_x; y\"", "=_x; y"},
      {"charset", "text/plain; charset=iso-8859-1; format=flowed", "iso-8859-1"},
      {"charset", "text/plain; charset=us-ascii;format=flowed", "us-ascii;format=flowed"},
      {"CHARSET", "text/plain; Charset=utf-8", "utf-8"},
      {"name", "attachment; filename=\"report.pdf\"", "report.pdf"},
      {"name", "attachment; filename=notes.txt", "notes.txt"},
      {"boundary", "text/plain; charset=us-ascii", ""},
      {"boundary", "multipart/mixed; boundary=\"unclosed", "unclosed"},
      {"boundary", "multipart/mixed; boundary=", ""},
      {"boundary", "multipart/mixed; boundary", ""},
      {"x", "", ""},
      {"", "anything", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetHeaderParam(c.Name, c.Value), c.Expected) << c.Value;
}

struct AddressCase {
  const char* Text;
  const char* Name;
  const char* Address;
};

TEST(ParseAddress, Cases) {
  const AddressCase cases[] = {
      {"\"Ann Smith\" <ann@example.org>", "Ann Smith", "ann@example.org"},
      {"<ann@example.org>", "", "ann@example.org"},
      {"  < ann@example.org >  ", "", "ann@example.org"},
      {"ann@example.org (Ann Smith)", "Ann Smith", "ann@example.org"},
      {"ann@example.org", "", "ann@example.org"},
      {" ann@example.org ", "", " ann@example.org "},  // a bare address is taken as it stands
      {"Ann <ann@example.org> (work)", "Ann  (work)", "ann@example.org"},
      {"ann@example.org (", "", "ann@example.org"},
      {"(", "", ""},
      {"", "", ""},
      {"\"\" <>", "", ""},
  };
  for (const AddressCase& c : cases) {
    TkvMailAddress address;
    // Old values make sure that an expected empty text was really written.
    address.Name = "old name";
    address.Address = "old@example.org";
    ParseAddress(c.Text, address);
    EXPECT_EQ(address.Name, c.Name) << c.Text;
    EXPECT_EQ(address.Address, c.Address) << c.Text;
  }
}

TEST(ParseAddress, CutsBothTextsTo255Characters) {
  TkvMailAddress address;
  const std::string name(300, 'n'), mailbox(300, 'm');
  ParseAddress(name + " <" + mailbox + ">", address);
  EXPECT_EQ(address.Name, name.substr(0, 255));
  EXPECT_EQ(address.Address, mailbox.substr(0, 255));
}

TEST(ParseAddress, AnOpenAngleWithoutACloseOneRaisesAndChangesNothing) {
  // In the second text the ">" stands before the "<" and so does not close it.
  for (const char* text : {"Ann <ann@example.org", "Ann > ann@example.org <", "<"}) {
    TkvMailAddress address;
    address.Name = "Keep";
    address.Address = "keep@example.org";
    try {
      ParseAddress(text, address);
      FAIL() << text;
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), "Unable to parse email address");
    }
    // Both fields survive, so nothing may be stored before the brackets have been checked.
    EXPECT_EQ(address.Name, "Keep");
    EXPECT_EQ(address.Address, "keep@example.org");
  }
}

TEST(GetMediaType, Cases) {
  // The type ends at the first semicolon or blank and keeps its letter case; tabs at the ends are
  // trimmed.
  const std::pair<std::string, std::string> cases[] = {
      {"Multipart/Mixed; boundary=\"x\"", "Multipart/Mixed"},
      {"text/plain;charset=us-ascii", "text/plain"},
      {"  text/html", ""},  // a leading blank ends the type at once
      {"text/html", "text/html"},
      {"\ttext/html\t", "text/html"},
      {"", ""},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(GetMediaType(value), expected) << value;
}

}  // namespace

// Header lookup: values with folding and encoded words, address lists, deleting a header.
#include <gtest/gtest.h>

#include <vector>

#include "classlib/stringlist.h"
#include "common/exceptions.h"
#include "mail/model/kvmsgcls.h"
#include "model/printers.h"

namespace {

// Runs three header helpers over lists of raw header lines: one reads a single value, one splits
// an address header into entries, one deletes a header with its folded lines. The first two are
// driven by tables whose rows hold the input lines, the name to look up and the expected result.
// The deletion tests build their input with Lines and compare what is left through ListOf.
TkvHeaders Lines(std::initializer_list<std::string> lines) {
  return TkvHeaders(lines);
}

// Copies the list into a vector so that EXPECT_EQ compares count, order and text at once and
// prints the entries when they differ.
std::vector<std::string> ListOf(const TStrings& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list.Get(i));
  return items;
}

struct ValueCase {
  const char* Name;
  std::vector<std::string> Headers;
  const char* Lookup;
  std::string Expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ValueCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ValueCase& c, std::ostream* out) {
  *out << c.Name;
}

class HeaderValueTable : public ::testing::TestWithParam<ValueCase> {};

TEST_P(HeaderValueTable, Reads) {
  const ValueCase& c = GetParam();
  TkvHeaders headers;
  for (const std::string& line : c.Headers) headers.Add(line);
  EXPECT_EQ(GetHeaderValue(headers, c.Lookup), c.Expected);
}

// 27 characters, 300 times b and a closing quote make 328, well past the limit of 255 that applies
// to other headers. It must stay above kValueCases, which copies it during static initialisation.
const std::string kLongType = "multipart/mixed; boundary=\"" + std::string(300, 'b') + "\"";

// Each folded line joins the value with its leading blanks reduced to one, so "first", "  second"
// and "\tthird" read "first second third". Between two encoded words that blank vanishes, giving
// "ab". Decoding keeps the bytes of the word's charset: =E9 becomes the single byte E9, not UTF-8.
const ValueCase kValueCases[] = {
    {"Plain", {"From: a@b", "Subject: Hello", "To: c@d"}, "Subject", "Hello"},
    {"NameWithColon", {"Subject: Hello"}, "Subject:", "Hello"},
    {"AnyLetterCase", {"sUbJeCt: Hello"}, "SUBJECT", "Hello"},
    {"FirstOfTwo", {"Subject: one", "Subject: two"}, "Subject", "one"},
    {"Missing", {"From: a@b"}, "Subject", ""},
    {"Empty", {}, "Subject", ""},
    {"BlankBeforeColonDoesNotMatch", {"Subject : Hello"}, "Subject", ""},
    {"LongerNameDoesNotMatch", {"Subjects: Hello"}, "Subject", ""},
    {"Folded", {"Subject: first", "  second", "\tthird", "To: x"}, "Subject", "first second third"},
    {"FoldingEndsAtTheNextHeader", {"Subject: first", "To: x", "  not mine"}, "Subject", "first"},
    {"NoBlankAfterColon", {"Subject:Hello"}, "Subject", "Hello"},
    {"ManyBlanksAfterColon", {"Subject: \t  Hello  "}, "Subject", "Hello"},
    {"EmptyValue", {"Subject:"}, "Subject", ""},
    {"EncodedWord", {"Subject: Re: =?ISO-8859-1?Q?caf=E9?="}, "Subject", "Re: caf\xE9"},
    {"EncodedWordFolded", {"Subject: =?ISO-8859-1?Q?a?=", " =?ISO-8859-1?Q?b?="}, "Subject", "ab"},
    {"ContentTypeUndecoded",
     {"Content-Type: text/plain; name=\"=?ISO-8859-1?Q?caf=E9?=\""},
     "content-type",
     "text/plain; name=\"=?ISO-8859-1?Q?caf=E9?=\""},
    {"XUidlUndecoded", {"X-UIDL: =?x?Q?y?="}, "X-UIDL", "=?x?Q?y?="},
    {"ContentTypeLongerThan255IsWhole", {"Content-Type: " + kLongType}, "Content-Type", kLongType},
    {"OtherValuesAreCutTo255",
     {"Subject: " + std::string(300, 's')},
     "Subject",
     std::string(255, 's')},
};

// The row's Name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderValueTable, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// "!" is not in the Base64 alphabet. The error must reach the caller; the raw word is not handed
// back instead.
TEST(GetHeaderValue, AnInvalidBase64WordRaises) {
  TkvHeaders headers = Lines({"Subject: =?us-ascii?B?!!!!?="});
  EXPECT_THROW(GetHeaderValue(headers, "Subject"), EMessageParserError);
}

struct ListCase {
  const char* Name;
  std::vector<std::string> Headers;
  const char* Lookup;
  std::vector<std::string> Expected;
};
void PrintTo(const ListCase& c, std::ostream* out) {
  *out << c.Name;
}

class HeaderListTable : public ::testing::TestWithParam<ListCase> {};

TEST_P(HeaderListTable, Splits) {
  const ListCase& c = GetParam();
  TkvHeaders headers;
  for (const std::string& line : c.Headers) headers.Add(line);
  // The list starts with an entry of its own, so the rows that expect an empty result also prove
  // that old content is removed when no header matches.
  TStringList list{"left over"};
  GetHeaderList(headers, c.Lookup, list);
  EXPECT_EQ(ListOf(list), c.Expected);
}

// Unlike GetHeaderValue, the name matches as a mere beginning of the line: "TO" also takes "Topic:
// t1". A line such as "TOO many" matches too, but has no colon and ends the search before the real
// "To". After a trailing comma the next line is read as a continuation, even when it starts
// without a blank.
const ListCase kListCases[] = {
    {"One", {"To: a@b"}, "TO", {"a@b"}},
    {"Several", {"To: a@b, \"C\" <c@d>,e@f"}, "TO", {"a@b", "\"C\" <c@d>", "e@f"}},
    {"QuotedComma", {"To: \"Doe, John\" <j@d>, k@e"}, "TO", {"\"Doe, John\" <j@d>", "k@e"}},
    {"TrailingCommaThenContinuation", {"To: a@b,", "    c@d", "Subject: x"}, "TO", {"a@b", "c@d"}},
    {"ContinuationWithoutColonOrBlank", {"To: a@b,", "c@d", "From: x"}, "TO", {"a@b", "c@d"}},
    {"TwoToLines", {"To: a@b", "Subject: s", "To: c@d, e@f"}, "TO", {"a@b", "c@d", "e@f"}},
    {"MatchesAnyNameBeginningSo", {"Topic: t1", "To: a@b"}, "TO", {"t1", "a@b"}},
    {"NoBlankAfterColon", {"To:a@b"}, "TO", {"a@b"}},
    {"EmptyPieces", {"To: a@b,, c@d"}, "TO", {"a@b", "", "c@d"}},
    {"BlankRest", {"To: a@b,  "}, "TO", {"a@b", ""}},
    {"AMatchingLineWithoutColonStops", {"TOO many", "To: a@b"}, "TO", {}},
    {"Missing", {"From: a@b"}, "CC", {}},
    {"Empty", {}, "TO", {}},
    {"EncodedWords", {"Cc: =?ISO-8859-1?Q?Jos=E9?= <j@e>, b@c"}, "CC", {"Jos\xE9 <j@e>", "b@c"}},
    // A decoded comma does not split, and a byte 0xFF stays what it is.
    {"DecodedCommaAndFFByte",
     {"To: =?ISO-8859-1?Q?D=2C_J?= <j@e>, \"\xFF\" <y@e>"},
     "TO",
     {"D, J <j@e>", "\"\xFF\" <y@e>"}},
    // A folded line that begins with a blank continues the header even with a colon in it.
    {"FoldedLineWithColon",
     {"To: a@b,", " \"Re: Smith\" <s@e>", "Subject: s"},
     "TO",
     {"a@b", "\"Re: Smith\" <s@e>"}},
    {"QuotedCommaInAContinuation",
     {"To: a@b,", " \"Doe, Jane\" <j@e>"},
     "TO",
     {"a@b", "\"Doe, Jane\" <j@e>"}},
    // A fold inside a quoted display name: the name goes on in the next line.
    {"FoldInsideQuotes",
     {"To: \"Smith,", " J.\" <js@e>, other@e", "Subject: s"},
     "TO",
     {"\"Smith, J.\" <js@e>", "other@e"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, HeaderListTable, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(DeleteHeader, RemovesTheFirstHeaderAndItsContinuationLines) {
  TkvHeaders headers = Lines({"From: a@b", "Content-Type: multipart/mixed;", "\tboundary=\"x\"",
                              "  charset=y", "Subject: s", "Content-Type: text/plain"});
  // Removes three of the six lines: the header, the tab line and the blank line after it. The
  // second Content-Type stays until the next call.
  DeleteHeader(headers, "content-type");
  EXPECT_EQ(ListOf(headers),
            (std::vector<std::string>{"From: a@b", "Subject: s", "Content-Type: text/plain"}));
  DeleteHeader(headers, "Content-Type:");
  EXPECT_EQ(ListOf(headers), (std::vector<std::string>{"From: a@b", "Subject: s"}));
}

TEST(DeleteHeader, LeavesOtherHeadersAlone) {
  // Neither a longer name nor a blank before the colon counts as a match, so all three lines
  // remain.
  TkvHeaders headers = Lines({"Content-Typed: x", "Content-Type : y", "From: a"});
  DeleteHeader(headers, "Content-Type");
  EXPECT_EQ(headers.Count(), 3);
  TkvHeaders empty;
  DeleteHeader(empty, "Content-Type");
  EXPECT_EQ(empty.Count(), 0);
}

TEST(DeleteHeader, TheLastLineCanGo) {
  TkvHeaders headers = Lines({"From: a", "Subject: s", " more"});
  // The continuation is the last line, so the search for the header's end has to stop at the end
  // of the list.
  DeleteHeader(headers, "Subject");
  EXPECT_EQ(ListOf(headers), std::vector<std::string>{"From: a"});
}

}  // namespace

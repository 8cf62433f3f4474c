// Header lookup against plain reference readings of the same rules, on hand-picked header
// blocks and on blocks put together at random from awkward lines: folds with blanks and tabs,
// quotes that close in a later line or never, escaped quotes, commas inside quotes, encoded
// words, the looked-up header at the start, in the middle and at the end.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "classlib/stringlist.h"
#include "classlib/sysutils.h"
#include "codecs/headerwords.h"
#include "mail/model/kvmsgcls.h"

using namespace kvcl;

namespace {

using Block = std::vector<std::string>;

// ---- The reference readings: every step done over again from the raw lines ----

bool RefIsFolded(const std::string& line) {
  return line.starts_with(' ') || line.starts_with('\t');
}

// Letter case is ignored. The size check comes first because a line shorter than the prefix cannot
// match.
bool RefBeginsWith(const std::string& line, const std::string& prefix) {
  return line.size() >= prefix.size() &&
         UpperCase(line.substr(0, prefix.size())) == UpperCase(prefix);
}

// The colon keeps "To" from matching "Topic:". A name that already ends in one, such as
// "Subject:", is used as it is.
std::string RefKey(const std::string& name) {
  return name.ends_with(':') ? name : name + ":";
}

// Only the left side is trimmed, since RefList may append a continuation line directly behind this
// text. Without a colon, npos + 1 wraps to 0 and the whole line is returned, but both callers make
// sure that there is one.
std::string RefAfterColon(const std::string& line) {
  return TrimLeft(line.substr(line.find(':') + 1));
}

std::string RefValue(const Block& lines, const std::string& name) {
  const std::string key = RefKey(name);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!RefBeginsWith(lines[i], key)) continue;
    // Each fold is trimmed and joined with a single space, so "Subject: a" followed by "\tb" gives
    // "a b". Only the first matching header is read, as the return below ends the search.
    std::string value = Trim(RefAfterColon(lines[i]));
    while (++i < lines.size() && RefIsFolded(lines[i])) value += " " + Trim(lines[i]);
    // These two headers are returned raw: a boundary or an identifier may look like an encoded
    // word and must not be changed by decoding.
    const std::string bare = UpperCase(key.substr(0, key.size() - 1));
    return bare == "CONTENT-TYPE" || bare == "X-UIDL" ? value : DecodeHeaderWords(value);
  }
  return "";
}

// The items of one text: commas inside double quotes are hidden while it is cut at commas.
void RefSplit(std::string text, std::vector<std::string>& items) {
  constexpr char kHidden = '\x01';
  bool quoted = false;
  for (char& c : text) {
    // A quote behind a backslash switches the state like any other. In "a \"b, c\" d" the second
    // quote closes the first, so the comma after b is a cut.
    if (c == '"') quoted = !quoted;
    if (c == ',' && quoted) c = kHidden;
  }
  auto shown = [&](std::string piece) {
    for (char& c : piece)
      if (c == kHidden) c = ',';
    return piece;
  };
  size_t comma;
  // A piece in front of a comma is kept even when it is empty: "a@b,, c@d,  " gives "a@b", "",
  // "c@d" and, from the two blanks left over, one more "".
  while ((comma = text.find(',')) != std::string::npos) {
    items.push_back(DecodeHeaderWords(Trim(shown(text.substr(0, comma)))));
    text.erase(0, comma + 1);
  }
  // A text that ends right at a comma adds nothing further. The last item is trimmed once more
  // after decoding, unlike the ones before it.
  if (!text.empty()) items.push_back(Trim(DecodeHeaderWords(Trim(shown(text)))));
}

// Each comparison adds 0 or 1. The caller only needs to know whether the sum is odd, meaning that
// a quote is still open.
int RefQuotes(const std::string& text) {
  int quotes = 0;
  for (char c : text) quotes += c == '"';
  return quotes;
}

std::vector<std::string> RefList(const Block& lines, const std::string& name) {
  std::vector<std::string> items;
  size_t i = 0;
  while (i < lines.size()) {
    // The name is compared without a colon, so here "To" also collects the items of "Topic:". The
    // search goes on after a match, which gathers the items of all matching headers into one list.
    if (!RefBeginsWith(lines[i], name)) {
      ++i;
      continue;
    }
    // A matching line without a colon ends the whole search: with "TOO many" in front of "To:
    // a@b", the list for "To" stays empty.
    if (lines[i].find(':') == std::string::npos) break;
    // The header's texts: a line joins the text before it while that text holds an odd number
    // of quotes (counted afresh every time), and starts a text of its own otherwise.
    std::vector<std::string> texts{RefAfterColon(lines[i])};
    for (++i; i < lines.size(); ++i) {
      // Only an unfolded line with a colon ends the header. "a@b, c@d" without a leading blank
      // still continues it, and so does a folded line such as " \"Re: Smith\" <s@e>" despite its
      // colon. The index stays on the ending line, so the outer loop can examine it as a header.
      if (lines[i].find(':') != std::string::npos && !RefIsFolded(lines[i])) break;
      // The line is appended unchanged, with no separator: an open quote at the end of one line
      // and a@b at the start of the next run together. Its leading blanks are kept for the same
      // reason.
      if (RefQuotes(texts.back()) % 2 == 1)
        texts.back() += lines[i];
      else
        texts.push_back(lines[i]);
    }
    for (const std::string& text : texts) RefSplit(text, items);
  }
  return items;
}

// Works on its own copy of the lines, so the caller's block can be used again for the next name.
Block RefDelete(Block lines, const std::string& name) {
  const std::string key = RefKey(name);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!RefBeginsWith(lines[i], key)) continue;
    lines.erase(lines.begin() + static_cast<long>(i));
    // Erasing moves the next line to the same index, so i must not advance. The first line without
    // a leading blank stops the loop, and the folds behind that line stay.
    while (i < lines.size() && RefIsFolded(lines[i]))
      lines.erase(lines.begin() + static_cast<long>(i));
    break;
  }
  return lines;
}

// The parameter's value after a search that compares the name at every position in turn.
std::string RefParam(const std::string& name, const std::string& value) {
  size_t found = std::string::npos;
  // The name may be found inside a longer word: "name" matches the end of "filename". An empty
  // name matches nothing and gives "".
  for (size_t at = 0; !name.empty() && at + name.size() <= value.size(); ++at) {
    if (UpperCase(value.substr(at, name.size())) == UpperCase(name)) {
      found = at;
      break;
    }
  }
  if (found == std::string::npos) return "";
  // The extra 1 skips the character behind the name. In "multipart/mixed; boundary" the name
  // starts at 17, so start is 26 while the text has 25 characters; the check on the next line
  // avoids an out-of-range substr.
  const size_t start = found + name.size() + 1;
  const std::string rest = start < value.size() ? Trim(value.substr(start)) : "";
  std::string param;
  if (rest.starts_with('"')) {
    param = rest.substr(1);
    // Without a closing quote find returns npos and the rest of the text is taken.
    param = param.substr(0, param.find('"'));
  } else {
    param = rest.substr(0, rest.find(' '));
  }
  // An unquoted value is cut at the first space, which leaves the separator on it: "iso-8859-1;
  // format=flowed" becomes "iso-8859-1;" and loses the semicolon here.
  if (param.ends_with(';')) param.pop_back();
  return Trim(param);
}

// ---- The blocks ----

Block LinesOf(const TStrings& list) {
  Block lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Get(i));
  return lines;
}

TkvHeaders HeadersOf(const Block& lines) {
  TkvHeaders headers;
  for (const std::string& line : lines) headers.Add(line);
  return headers;
}

// A list of another kind than TStringList, whose lines can only be had as copies.
class CopiedLines : public TStrings {
 public:
  // Copies the lines into an inner TStringList that is reached only through the TStrings
  // interface, so code with a faster path for TStringList has to take its general one.
  explicit CopiedLines(const Block& lines) {
    for (const std::string& line : lines) inner_.Add(line);
  }
  int Count() const override { return inner_.Count(); }
  std::string Get(int index) const override { return inner_.Get(index); }
  void Put(int index, const std::string& text) override { inner_.Put(index, text); }
  void Insert(int index, const std::string& text) override { inner_.Insert(index, text); }
  void Delete(int index) override { inner_.Delete(index); }
  void Clear() override { inner_.Clear(); }

 private:
  TStringList inner_;
};

// Covers an empty block, a quote that never closes, one that closes in a later line, a repeated
// Content-Type whose boundary looks like an encoded word, a matching line without a colon, and
// empty items between commas.
const Block kHandPicked[] = {
    {},
    {"To: a@b"},
    {"To: \"Doe, John\" <j@d>, k@e", "Subject: s"},
    {"Subject: s", "To: \"a \\\"b, c\\\" d\" <x@y>, z@w", "From: f@g"},
    {"To: \"open quote", "a@b, c@d", "e@f", "Subject: s"},
    {"To: \"open quote", " a@b, c@d", "\t\"closed, here\" <e@f>, g@h", "Cc: i@j"},
    {"To: a@b,", "\tc@d,", "  \"Smith,", " J.\" <js@e>, k@l"},
    {"Cc: =?ISO-8859-1?Q?Jos=E9?= <j@e>, \"=?x?Q?a,b?=\" <q@r>", "To:x@y"},
    {"Content-Type: multipart/mixed;", "\tboundary=\"=?x?Q?y?=\"", "Content-Type: text/plain"},
    {"From: a@b", "Subject: first", "\tsecond", " third", "To: c@d"},
    {"From: a@b", "To: c@d", "Subject: =?ISO-8859-1?Q?a?=", " =?ISO-8859-1?Q?b?="},
    {"TOO many", "To: a@b"},
    {"To: a@b,, c@d,  ", "Topic: t1, t2", "X-UIDL: =?x?Q?y?=", " more"},
};

// Awkward lines to put blocks together from; the first ones begin headers, the rest continue.
const char* const kHeaderLines[] = {
    "To: a@b, \"Doe, John\" <j@d>",
    "to:\"open",
    "TO: \"a \\\"b, c\\\" d\" <x@y>, z@w,",
    "Cc: =?ISO-8859-1?Q?Jos=E9?= <j@e>, b@c",
    "Subject: plain words",
    "Subject:=?ISO-8859-1?Q?caf=E9?=",
    "Content-Type: text/plain;",
    "X-UIDL: id",
    "From: Ann <a@b>",
    "Topic: t1, \"t2",
    "Subject : spaced",
};
// The lines without a leading blank, "g@h, \"i" and "m@n,,", continue a header for the list lookup
// but end it for the value lookup and for deletion.
const char* const kContinuationLines[] = {
    " c@d, e@f", "\t\"Smith,",          "  J.\" <js@e>, k@l",   "\tname=\"x, y\"",
    "g@h, \"i",  " =?ISO-8859-1?Q?b?=", " \"Re: Smith\" <s@e>", "\t",
    "m@n,,",
};

std::vector<Block> RandomBlocks() {
  // The fixed seed gives the same 400 blocks in every run. The generator's sequence is set by the
  // C++ standard, and the plain remainders below avoid the library distributions, whose results
  // may differ between implementations.
  std::mt19937 random(14);
  std::vector<Block> blocks;
  for (int n = 0; n < 400; ++n) {
    Block block;
    // Gives 0 to 8 lines, so empty blocks occur as well.
    const int length = static_cast<int>(random() % 9);
    for (int i = 0; i < length; ++i) {
      // The first line of a block is always a header line. After that, continuation lines and
      // header lines are equally likely.
      const bool continues = !block.empty() && random() % 2 == 0;
      block.push_back(continues ? kContinuationLines[random() % std::size(kContinuationLines)]
                                : kHeaderLines[random() % std::size(kHeaderLines)]);
    }
    blocks.push_back(block);
  }
  return blocks;
}

std::vector<Block> AllBlocks() {
  std::vector<Block> blocks(std::begin(kHandPicked), std::end(kHandPicked));
  for (Block& block : RandomBlocks()) blocks.push_back(block);
  return blocks;
}

// The names vary in case, one brings its own colon, and "Bcc" occurs in no block, so the result
// for a missing header is compared too.
const char* const kNames[] = {
    "To", "TO", "cc", "Subject", "Subject:", "Content-Type", "X-UIDL", "From", "Topic", "Bcc"};

// The brackets make the line borders and leading blanks visible in a failure message.
std::string Shown(const Block& block) {
  std::string shown;
  for (const std::string& line : block) shown += "[" + line + "]";
  return shown;
}

TEST(HeaderLookupReference, ValuesAreTheReferenceValues) {
  for (const Block& block : AllBlocks()) {
    // The same lines go into two kinds of list, so a lookup that treats them differently shows up
    // as a mismatch with the one expected value.
    const TkvHeaders headers = HeadersOf(block);
    const CopiedLines copied(block);
    for (const char* name : kNames) {
      const std::string expected = RefValue(block, name);
      EXPECT_EQ(GetHeaderValue(headers, name), expected) << name << Shown(block);
      EXPECT_EQ(GetHeaderValue(copied, name), expected) << "copied " << name << Shown(block);
    }
  }
}

TEST(HeaderLookupReference, ListsAreTheReferenceLists) {
  for (const Block& block : AllBlocks()) {
    const TkvHeaders headers = HeadersOf(block);
    const CopiedLines copied(block);
    for (const char* name : kNames) {
      const std::vector<std::string> expected = RefList(block, name);
      // The old item must be gone after the call, even when the header is missing and nothing is
      // added. The second lookup reuses the list, filled by the first, for the same reason.
      TStringList list{"left over"};
      GetHeaderList(headers, name, list);
      EXPECT_EQ(LinesOf(list), expected) << name << Shown(block);
      GetHeaderList(copied, name, list);
      EXPECT_EQ(LinesOf(list), expected) << "copied " << name << Shown(block);
      // Into a list of another kind, which takes its items one Add at a time.
      CopiedLines other_kind({"left over"});
      GetHeaderList(headers, name, other_kind);
      EXPECT_EQ(LinesOf(other_kind), expected) << "into copied " << name << Shown(block);
    }
  }
}

TEST(HeaderLookupReference, DeletingLeavesTheReferenceLines) {
  for (const Block& block : AllBlocks()) {
    for (const char* name : kNames) {
      const Block expected = RefDelete(block, name);
      // Deleting changes the list, so every name starts from a freshly built one.
      TkvHeaders headers = HeadersOf(block);
      DeleteHeader(headers, name);
      EXPECT_EQ(LinesOf(headers), expected) << name << Shown(block);
      CopiedLines copied(block);
      DeleteHeader(copied, name);
      EXPECT_EQ(LinesOf(copied), expected) << "copied " << name << Shown(block);
    }
  }
}

TEST(HeaderLookupReference, ParametersAreTheReferenceParameters) {
  const char* const values[] = {
      "",
      "text/plain",
      "text/plain; charset=iso-8859-1; format=flowed",
      "text/plain; CHARSET=\"us-ascii\";name=\"a b.txt\"",
      "attachment; FileName=\"report.pdf\"; name=x",
      "multipart/mixed; boundary=\"=_x; y\"",
      "multipart/mixed; Boundary=\"unclosed",
      "multipart/mixed; boundary",
      "multipart/mixed; boundary=",
      "application/x; NAM\xC9=\xE9; nam\xE9=z",
      "text/plain;charset=utf-8;",
      "x; name  =  spaced ;",
  };
  // The names with bytes above 0x7F check that the search ignores case exactly as far as UpperCase
  // does, since the reference compares through that function.
  const char* const names[] = {"charset", "NAME", "name", "boundary", "nam\xC9", "x", "format"};
  for (const char* value : values)
    for (const char* name : names)
      EXPECT_EQ(GetHeaderParam(name, value), RefParam(name, value)) << name << " in " << value;
}

// The reference readings themselves, on blocks whose outcome is known.
TEST(HeaderLookupReference, TheReferencesReadKnownBlocks) {
  // Pins the references to results written out by hand; otherwise a mistake shared by a reference
  // and the code under test would pass unnoticed.
  EXPECT_EQ(RefList({"To: \"open quote", "a@b, c@d", "Subject: s"}, "TO"),
            (std::vector<std::string>{"\"open quotea@b, c@d"}));
  EXPECT_EQ(RefList({"To: a@b, \"Doe,", " J.\" <j@d>"}, "TO"),
            (std::vector<std::string>{"a@b", "\"Doe, J.\" <j@d>"}));
  EXPECT_EQ(RefValue({"Subject: a", "\tb", "To: c"}, "subject"), "a b");
  EXPECT_EQ(RefParam("name", "attachment; filename=\"r.pdf\""), "r.pdf");
  EXPECT_EQ(RefParam("charset", "text/plain; charset=us-ascii;"), "us-ascii");
}

// The header lines before the deletion of "Subject" and the lines that must remain, in order.
struct DeleteCase {
  const char* Name;
  Block Headers;
  Block Expected;
};
void PrintTo(const DeleteCase& c, std::ostream* out) {
  *out << c.Name;
}

class DeleteHeaderPlaces : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteHeaderPlaces, RemovesTheHeaderWithItsFolds) {
  TkvHeaders headers = HeadersOf(GetParam().Headers);
  DeleteHeader(headers, "Subject");
  EXPECT_EQ(LinesOf(headers), GetParam().Expected);
}

// Each row places the header differently. In ALineWithoutBlankEndsTheFolds the last " fold" stays,
// because it follows a line that no longer belongs to the deleted header; in OnlyTheFirst the
// second Subject keeps its own fold.
const DeleteCase kDeleteCases[] = {
    {"AtTheStart", {"Subject: s", " more", "\tand more", "To: a@b"}, {"To: a@b"}},
    {"InTheMiddle",
     {"From: f@g", "Subject: s", "\tmore", "To: a@b", " c@d"},
     {"From: f@g", "To: a@b", " c@d"}},
    {"AtTheEnd", {"From: f@g", "Subject: s", " more", "\tlast"}, {"From: f@g"}},
    {"AloneWithoutFolds", {"Subject: s"}, {}},
    {"OnlyTheFirst", {"Subject: one", " fold", "Subject: two", " fold"}, {"Subject: two", " fold"}},
    {"ALineWithoutBlankEndsTheFolds", {"Subject: s", "no blank", " fold"}, {"no blank", " fold"}},
    {"Missing", {"From: f@g", " fold"}, {"From: f@g", " fold"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeleteHeaderPlaces, ::testing::ValuesIn(kDeleteCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

// String lists: splitting rules on load, CR LF after every line on save, deleting a range.
#include "classlib/stringlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/stdctrls.h"

namespace {
// Reads through Count and the index operator of the base class, so one comparison serves whichever
// kind of list stores the lines.
std::vector<std::string> Lines(const TStrings& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
  return lines;
}

struct RangeCase {
  int Index;
  int Count;
  std::vector<std::string> Left;  // the lines that stay; unused when Error is set
  const char* Error;              // the EListError text, or nullptr
};

// Each case starts from the five lines "a" to "e", indexes 0 to 4. A count of 0 is accepted even
// at index 5, just past the last line. {4, 2} covers 4 and 5, so the error names 5, while a
// negative count is reported with the start index itself.
const RangeCase kRangeCases[] = {
    {0, 2, {"c", "d", "e"}, nullptr},
    {1, 3, {"a", "e"}, nullptr},
    {3, 2, {"a", "b", "c"}, nullptr},
    {0, 5, {}, nullptr},
    {2, 0, {"a", "b", "c", "d", "e"}, nullptr},
    {5, 0, {"a", "b", "c", "d", "e"}, nullptr},
    {4, 2, {}, "List index out of bounds (5)"},
    {7, 1, {}, "List index out of bounds (7)"},
    {-1, 1, {}, "List index out of bounds (-1)"},
    {1, -1, {}, "List index out of bounds (1)"},
};

void CheckDeleteRange(TStrings& list, const char* kind) {
  for (const RangeCase& c : kRangeCases) {
    // The case before may have shortened the list, so each one refills it.
    list.Clear();
    for (const char* line : {"a", "b", "c", "d", "e"}) list.Add(line);
    const std::string where = std::string(kind) + " DeleteRange(" + std::to_string(c.Index) + ", " +
                              std::to_string(c.Count) + ")";
    if (c.Error == nullptr) {
      list.DeleteRange(c.Index, c.Count);
      EXPECT_EQ(Lines(list), c.Left) << where;
      continue;
    }
    try {
      list.DeleteRange(c.Index, c.Count);
      // Reached only when DeleteRange returned, as a raise jumps straight to the handler.
      ADD_FAILURE() << where << " did not raise";
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message, c.Error) << where;
    }
    // A bad range deletes nothing.
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "b", "c", "d", "e"})) << where;
  }
}

}  // namespace

TEST(StringList, LoadSplitsAtCrLfCrAndLfAndEndsAtNul) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // Only CR followed by LF counts as one line end: "\n\r" is two, which puts an empty line between
  // "a" and "b". A line end closes a line and opens none, so "a\r\nb\r\n" is two lines and "\r\n"
  // alone is one empty line. The explicit length 7 keeps the bytes after the NUL in the input, and
  // the load must drop them.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {std::string("a\nb\0c\nd", 7), {"a", "b"}},
  };
  for (const Case& c : cases) {
    TMemoryStream stream;
    stream.WriteString(c.bytes);
    // Moves back to the first byte, so that the load does not begin where the write ended.
    stream.SetPosition(0);
    TStringList list;
    list.LoadFromStream(stream);
    EXPECT_EQ(Lines(list), c.lines) << "bytes: " << c.bytes;
  }
}

TEST(StringList, SaveWritesCrLfAfterEveryLine) {
  TStringList list{"a", "", "b"};
  TMemoryStream stream;
  list.SaveToStream(stream);
  // Three lines give three line ends: the empty one is a bare CR LF, and the last is closed like
  // the others.
  EXPECT_EQ(stream.DataString(), "a\r\n\r\nb\r\n");
}

TEST(StringList, IndexErrorsAndAssign) {
  TStringList list{"x"};
  EXPECT_THROW(list.Get(1), EListError);
  EXPECT_THROW(list.Delete(-1), EListError);
  try {
    list.Get(3);
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message, "List index out of bounds (3)");
  }
  TStringList copy;
  copy.Assign(&list);
  // Changing the source after Assign shows whether the copy holds text of its own.
  list.Put(0, "changed");
  EXPECT_EQ(copy[0], "x");
}

TEST(StringList, DeleteRangeRemovesTheLinesOfTheRangeOrNone) {
  TStringList list;
  CheckDeleteRange(list, "TStringList");
  // A memo's lines are stored by the memo and keep the line-by-line DeleteRange of TStrings.
  TMemo memo(nullptr);
  CheckDeleteRange(*memo.Lines(), "TMemo");
}

// Assign and AddStrings copy the lines between lists of any two kinds: string lists copy their
// vector in one go, a memo's lines go line by line; the result must be the same.
TEST(StringList, AssignAndAddStringsCopyTheLinesBetweenAnyTwoKinds) {
  // An empty line and one too long for the usual in-place storage of short strings are the texts a
  // copy could most easily lose.
  const std::vector<std::string> source_lines = {"one", "", "a line longer than a short string"};
  // The target starts with lines of its own, so AddStrings has to append to them and Assign has to
  // replace them.
  const std::vector<std::string> before = {"old", "lines that go"};
  TMemo source_memo(nullptr), target_memo(nullptr);
  TStringList source_list, target_list;
  struct Pair {
    const char* Kinds;
    TStrings& Source;
    TStrings& Target;
  };
  const Pair pairs[] = {
      {"list to list", source_list, target_list},
      {"list to memo", source_list, *target_memo.Lines()},
      {"memo to list", *source_memo.Lines(), target_list},
      {"memo to memo", *source_memo.Lines(), *target_memo.Lines()},
  };
  for (const Pair& pair : pairs) {
    // Each of the four lists takes part in two pairs and still holds the lines of the earlier one,
    // so both sides are emptied first.
    for (TStrings* list : {&pair.Source, &pair.Target}) list->Clear();
    for (const std::string& line : source_lines) pair.Source.Add(line);
    for (const std::string& line : before) pair.Target.Add(line);

    pair.Target.AddStrings(pair.Source);
    std::vector<std::string> appended = before;
    appended.insert(appended.end(), source_lines.begin(), source_lines.end());
    EXPECT_EQ(Lines(pair.Target), appended) << pair.Kinds << ": AddStrings";

    // The target holds five lines here, two old and three added; Assign must leave just the three.
    pair.Target.Assign(&pair.Source);
    EXPECT_EQ(Lines(pair.Target), source_lines) << pair.Kinds << ": Assign";
    // A copy, not a share: changing the source leaves the target as it was.
    pair.Source.Put(0, "changed");
    EXPECT_EQ(Lines(pair.Target), source_lines) << pair.Kinds << ": after the source changed";
    EXPECT_EQ(Lines(pair.Source)[0], "changed") << pair.Kinds;
  }
}

TEST(StringList, AListAddedToItselfHoldsItsLinesTwiceAndAssignedToItselfStays) {
  const std::vector<std::string> lines = {"first", "a second line that is not short at all"};
  TMemo memo(nullptr);
  TStringList list;
  // The cast gives both elements the type TStrings*, without which the braced list has no single
  // type to loop over.
  for (TStrings* strings : {static_cast<TStrings*>(&list), memo.Lines()}) {
    for (const std::string& line : lines) strings->Add(line);
    // An Assign that cleared the target before reading the source would lose the lines here.
    strings->Assign(strings);
    EXPECT_EQ(Lines(*strings), lines);
    // Source and target grow together: a loop up to the live Count would never end, and growing a
    // vector can move the lines being copied.
    strings->AddStrings(*strings);
    EXPECT_EQ(Lines(*strings), (std::vector<std::string>{lines[0], lines[1], lines[0], lines[1]}));
  }
}

TEST(StringList, OnlyAStringListHandsOutItsVectorOfLines) {
  TStringList list{"a", "b"};
  const TStrings& as_strings = list;
  ASSERT_NE(as_strings.LineVector(), nullptr);
  // Equal addresses prove that the list's own vector is handed out, not a copy of it.
  EXPECT_EQ(as_strings.LineVector(), &list.Lines());
  EXPECT_EQ(list.MutableLineVector(), &list.MutableLines());
  TMemo memo(nullptr);
  // With a line in the memo, the null results below cannot be put down to an empty list.
  memo.Lines()->Add("a");
  EXPECT_EQ(memo.Lines()->LineVector(), nullptr);
  EXPECT_EQ(memo.Lines()->MutableLineVector(), nullptr);
}

// String lists: splitting rules on load, CR LF after every line on save.
#include "classlib/stringlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
std::vector<std::string> Lines(const TStrings& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
  return lines;
}
}  // namespace

TEST(StringList, LoadSplitsAtCrLfCrAndLfAndEndsAtNul) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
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
  list.Put(0, "changed");
  EXPECT_EQ(copy[0], "x");
}

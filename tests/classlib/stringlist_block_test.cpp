// String lists that hold their text as one pending block: every operation sees the lines that a
// list filled line by line holds, however the block was appended and whichever operation reads
// it first; lines held as strings stay before the block; Clear drops it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "classlib/filer.h"
#include "classlib/stdctrls.h"
#include "classlib/stringlist.h"
#include "filer_testclasses.h"

using namespace kvcl;
using namespace std::string_literals;
using filertest::TTestMessage;

namespace {

// A decoded text and the lines it holds, as a reader of the whole text splits it.
struct BlockCase {
  const char* What;
  std::string Text;
  std::vector<std::string> Lines;
};

const BlockCase kBlockCases[] = {
    {"CR LF breaks", "one\r\ntwo\r\n", {"one", "two"}},
    {"lone LF breaks", "one\ntwo\n", {"one", "two"}},
    {"lone CR breaks", "one\rtwo\r", {"one", "two"}},
    {"LF CR is a break and an empty line", "one\n\rtwo", {"one", "", "two"}},
    {"mixed breaks", "a\r\nb\nc\rd\r\n", {"a", "b", "c", "d"}},
    {"NUL bytes stay in their lines", "a\0b\r\n\0\r\nc\0"s, {"a\0b"s, "\0"s, "c\0"s}},
    {"empty lines at the end", "text\r\n\r\n\r\n", {"text", "", ""}},
    {"no final break", "first\r\nlast", {"first", "last"}},
    {"empty text", "", {}},
    {"only breaks", "\r\n\n\r\r\n", {"", "", "", ""}},
    {"case for IndexOf", "Alpha\r\nBETA\r\nbeta\r\n", {"Alpha", "BETA", "beta"}},
};

// The ways a block is appended: whole, cut once at every offset (so a CR LF is cut between its
// CR and its LF, and an empty piece comes first or last), and one byte at a time.
std::vector<std::vector<std::string>> PieceSplits(const std::string& text) {
  std::vector<std::vector<std::string>> splits = {{text}};
  for (size_t cut = 0; cut <= text.size(); ++cut)
    splits.push_back({text.substr(0, cut), text.substr(cut)});
  std::vector<std::string> bytes;
  for (char c : text) bytes.emplace_back(1, c);
  splits.push_back(bytes);
  return splits;
}

// The lines that may stand before the block: none, or some added as strings.
const std::vector<std::string> kHeldBefore[] = {{}, {"held", ""}};

void FillByBlock(TStringList& list, const std::vector<std::string>& held,
                 const std::vector<std::string>& pieces) {
  for (const std::string& line : held) list.Add(line);
  for (const std::string& piece : pieces) list.AppendBlockText(piece);
}

void FillByLines(TStringList& list, const std::vector<std::string>& held,
                 const std::vector<std::string>& lines) {
  for (const std::string& line : held) list.Add(line);
  for (const std::string& line : lines) list.Add(line);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += "[" + line + "]";
  return joined;
}

std::string LinesOf(const TStrings& list) {
  std::string joined;
  for (int i = 0; i < list.Count(); ++i) joined += "[" + list.Get(i) + "]";
  return joined;
}

// What an operation gives or raises, and the lines the list holds after it.
using Operation = std::function<std::string(TStringList&)>;

std::string Outcome(const Operation& operation, TStringList& list) {
  std::string result;
  try {
    result = operation(list);
  } catch (const EListError& e) {
    result = "EListError: " + e.Message;
  }
  return result + " -> " + Joined(list.Lines());
}

// An operation that only changes the list: its outcome is the lines it leaves.
Operation Changes(std::function<void(TStringList&)> change) {
  return [change](TStringList& l) {
    change(l);
    return std::string();
  };
}

struct NamedOperation {
  const char* Name;
  Operation Run;
};

std::vector<NamedOperation> Operations() {
  return {
      {"Count", [](TStringList& l) { return std::to_string(l.Count()); }},
      {"Count through TStrings",
       [](TStringList& l) { return std::to_string(static_cast<const TStrings&>(l).Count()); }},
      {"Get of every line and one past",
       [](TStringList& l) {
         std::string got;
         for (int i = 0; i <= l.Count(); ++i) got += "[" + l.Get(i) + "]";
         return got;
       }},
      {"Get(0) first", [](TStringList& l) { return l.Get(0); }},
      {"operator[] through TStrings",
       [](TStringList& l) { return static_cast<const TStrings&>(l)[1]; }},
      {"At(last)", [](TStringList& l) { return l.At(l.Count() - 1); }},
      {"Lines", [](TStringList& l) { return Joined(l.Lines()); }},
      {"MutableLines grown", Changes([](TStringList& l) { l.MutableLines().push_back("pushed"); })},
      {"LineVector",
       [](TStringList& l) { return Joined(*static_cast<const TStrings&>(l).LineVector()); }},
      {"MutableLineVector grown", Changes([](TStringList& l) {
         l.MutableLineVector()->insert(l.MutableLineVector()->begin(), "front");
       })},
      {"Text", [](TStringList& l) { return l.Text(); }},
      {"SaveToStream",
       [](TStringList& l) {
         TMemoryStream stream;
         l.SaveToStream(stream);
         return stream.DataString();
       }},
      {"IndexOf(beta)", [](TStringList& l) { return std::to_string(l.IndexOf("beta")); }},
      {"IndexOf of an empty line", [](TStringList& l) { return std::to_string(l.IndexOf("")); }},
      {"Put(0)", Changes([](TStringList& l) { l.Put(0, "put"); })},
      {"Insert(0)", Changes([](TStringList& l) { l.Insert(0, "inserted"); })},
      {"Insert(1)", Changes([](TStringList& l) { l.Insert(1, "inserted"); })},
      {"Insert at the end", Changes([](TStringList& l) { l.Insert(l.Count(), "inserted"); })},
      {"Add", [](TStringList& l) { return std::to_string(l.Add("added")); }},
      {"Delete(0)", Changes([](TStringList& l) { l.Delete(0); })},
      {"Delete(last)", Changes([](TStringList& l) { l.Delete(l.Count() - 1); })},
      {"DeleteRange(1, 2)", Changes([](TStringList& l) { l.DeleteRange(1, 2); })},
      {"DeleteRange of all", Changes([](TStringList& l) { l.DeleteRange(0, l.Count()); })},
      {"Clear",
       [](TStringList& l) {
         l.Clear();
         return std::to_string(l.Count());
       }},
      {"SetText", Changes([](TStringList& l) { l.SetText("x\ry"); })},
      {"Assign into another list",
       [](TStringList& l) {
         TStringList target{"old"};
         target.Assign(&l);
         return Joined(target.Lines());
       }},
      {"Assign into a memo",
       [](TStringList& l) {
         TMemo memo(nullptr);
         memo.Lines()->Add("old");
         memo.Lines()->Assign(&l);
         return LinesOf(*memo.Lines());
       }},
      {"Assign from another list", Changes([](TStringList& l) {
         TStringList source{"a", "b"};
         l.Assign(&source);
       })},
      {"Assign from a memo", Changes([](TStringList& l) {
         TMemo memo(nullptr);
         memo.Lines()->Add("memo line");
         l.Assign(memo.Lines());
       })},
      {"Assign from itself", Changes([](TStringList& l) { l.Assign(&l); })},
      {"AddStrings into another list",
       [](TStringList& l) {
         TStringList target{"old"};
         target.AddStrings(l);
         return Joined(target.Lines());
       }},
      {"AddStrings from another list", Changes([](TStringList& l) {
         TStringList source{"a", "b"};
         l.AddStrings(source);
       })},
      {"AddStrings from itself", Changes([](TStringList& l) { l.AddStrings(l); })},
  };
}

}  // namespace

TEST(StringListBlock, TheBlockHoldsTheLinesOfTheWholeTextHoweverItWasAppended) {
  for (const BlockCase& c : kBlockCases) {
    for (const std::vector<std::string>& held : kHeldBefore) {
      std::vector<std::string> expected = held;
      expected.insert(expected.end(), c.Lines.begin(), c.Lines.end());
      for (const std::vector<std::string>& pieces : PieceSplits(c.Text)) {
        TStringList list;
        FillByBlock(list, held, pieces);
        EXPECT_EQ(list.BlockTextSize(), static_cast<int64_t>(c.Text.size())) << c.What;
        EXPECT_EQ(list.Lines(), expected)
            << c.What << ", " << held.size() << " held, " << pieces.size() << " pieces";
        EXPECT_EQ(list.BlockTextSize(), 0) << c.What << ": the block is split once read";
      }
    }
  }
}

TEST(StringListBlock, EveryOperationSeesWhatAListFilledLineByLineShows) {
  const std::vector<NamedOperation> operations = Operations();
  for (const BlockCase& c : kBlockCases) {
    for (const std::vector<std::string>& held : kHeldBefore) {
      for (const NamedOperation& operation : operations) {
        TStringList by_lines;
        FillByLines(by_lines, held, c.Lines);
        const std::string expected = Outcome(operation.Run, by_lines);
        // The operation is the first to read the block; a cut between CR and LF must not show.
        for (const std::vector<std::string>& pieces :
             {std::vector<std::string>{c.Text}, PieceSplits(c.Text).back()}) {
          TStringList by_block;
          FillByBlock(by_block, held, pieces);
          EXPECT_EQ(Outcome(operation.Run, by_block), expected)
              << operation.Name << " on " << c.What << " with " << held.size() << " lines held, "
              << pieces.size() << " pieces";
        }
      }
    }
  }
}

TEST(StringListBlock, FormDescriptionsWriteAndReadTheBlocksLines) {
  for (const BlockCase& c : kBlockCases) {
    TTestMessage by_lines(nullptr), by_block(nullptr);
    by_lines.SetName("M");
    by_block.SetName("M");
    FillByLines(by_lines.Body, {}, c.Lines);
    FillByBlock(by_block.Body, {}, {c.Text});
    EXPECT_EQ(ObjectBinaryToText(WriteComponentBinary(&by_block)),
              ObjectBinaryToText(WriteComponentBinary(&by_lines)))
        << c.What;
    // Reading a description replaces a block that was never split.
    TTestMessage read(nullptr);
    read.Body.AppendBlockText(c.Text);
    ReadComponentText("object M: TTestMessage\n  Body.Strings = ('read')\nend\n", &read);
    EXPECT_EQ(read.Body.Lines(), (std::vector<std::string>{"read"})) << c.What;
  }
}

TEST(StringListBlock, ABlockAfterChangesFollowsTheLinesAndClearDropsIt) {
  TStringList list;
  list.Add("held");
  list.AppendBlockText("a\r\nb\r");
  list.Insert(1, "inserted");
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"held", "inserted", "a", "b"}));
  // A block appended after the lines were split is a block of its own: the CR that ended the
  // first one was a break already, so the LF that starts this one is another.
  list.AppendBlockText("\nc\r\n");
  list.Delete(0);
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"inserted", "a", "b", "", "c"}));

  TStringList copy;
  list.AppendBlockText("tail");
  copy.AppendBlockText("replaced\r\n");
  copy.Assign(&list);
  EXPECT_EQ(copy.Lines(), (std::vector<std::string>{"inserted", "a", "b", "", "c", "tail"}));

  list.AppendBlockText("dropped\r\n");
  list.Clear();
  EXPECT_EQ(list.BlockTextSize(), 0);
  EXPECT_EQ(list.Count(), 0);
  list.AppendBlockText("after\r\nclear");
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"after", "clear"}));

  // Room reserved for a block holds no line, and Clear takes it back with the block.
  TStringList reserved;
  reserved.ReserveBlockText(1 << 20);
  EXPECT_EQ(reserved.BlockTextSize(), 0);
  reserved.AppendBlockText("x\r\n");
  EXPECT_EQ(reserved.BlockTextSize(), 3);
  EXPECT_EQ(reserved.Lines(), (std::vector<std::string>{"x"}));
  reserved.ReserveBlockText(1 << 20);
  reserved.Clear();
  EXPECT_EQ(reserved.Count(), 0);
}

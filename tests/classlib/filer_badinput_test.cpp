// Bad form descriptions: every one raises a filer error that names its place, nothing
// crashes, and nothing a failed read created stays with the root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/filer.h"
#include "filer_testclasses.h"

using namespace kvcl;

using namespace filertest;

namespace {

// Feeds broken form descriptions, as text and as binary, to the readers and checks both the error
// raised and what is left behind. Table cases pair an input with the message expected, and Raised
// runs the read and turns its exception into a Kind and a text to compare. Later tests let the
// components' own code raise, cut a valid form at each length and change its bytes. The checks
// lean on state shared with the test classes: LiveControls, compared with its value from before
// the read, and Log, cleared beforehand so that only entries of the read under test count.
enum class Kind { kParser, kClassNotFound, kRead };

struct BadText {
  const char* name;
  std::string body;  // the lines between "object F: TTestForm" and "end"
  Kind kind;
  std::string message;  // the whole text, or a part of it when partial
  // When set, message only has to occur somewhere in the error text. FieldOfTheWrongClass uses it;
  // the other cases compare the whole text, so a change of wording or of place fails them.
  bool partial = false;
};

std::string Form(const std::string& body) {
  return "object F: TTestForm\n" + body + "end\n";
}

// Which kind of filer error fn raised, with its text; other exceptions fail the test.
std::pair<Kind, std::string> Raised(const std::function<void()>& fn) {
  // Handlers are tried from top to bottom, so std::exception has to stay last: placed higher it
  // would also take the filer errors that derive from it.
  try {
    fn();
  } catch (const EParserError& e) {
    return {Kind::kParser, e.Message};
  } catch (const EClassNotFound& e) {
    return {Kind::kClassNotFound, e.Message};
  } catch (const EReadError& e) {
    return {Kind::kRead, e.Message};
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception " << e.what();
    // ADD_FAILURE records the failure without leaving the function, so a pair is still needed
    // here. The caller's own comparisons then run on this placeholder text.
    return {Kind::kRead, "?"};
  }
  // Reached only when fn returned normally. A caller that ignores the pair still gets a failed
  // test from here, so Raised can be called just to insist that something is raised.
  ADD_FAILURE() << "nothing raised";
  return {Kind::kRead, "nothing"};
}

class FilerBadInput : public ::testing::TestWithParam<BadText> {
 protected:
  // The log outlives a single test, so entries left by an earlier case would break the check below
  // that nothing was logged.
  void SetUp() override { Log().clear(); }
};

TEST_P(FilerBadInput, RaisesAFilerErrorNamingThePlaceAndLeavesNothingBehind) {
  const BadText& c = GetParam();
  // Taken before root exists, so root itself accounts for one more while it lives, and the count
  // has to be back at this value once the block has closed.
  const int controls_before = LiveControls;
  {
    TTestForm root(nullptr);
    // A name that differs from the F in the text, so that a root renamed by a failed read would
    // show.
    root.SetName("Before");
    auto [kind, message] = Raised([&] { ReadComponentText(Form(c.body), &root); });
    EXPECT_EQ(kind, c.kind) << message;
    if (c.partial)
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    else
      EXPECT_EQ(message, c.message);
    EXPECT_EQ(root.ComponentCount(), 0);
    EXPECT_EQ(root.Name(), "Before");
    // A flag left on would make the root look as if it were still being read, although the read
    // has ended with an exception.
    EXPECT_EQ(root.ComponentState() & (csLoading | csReading), 0u);
    // The published field must not point at a component that the failed read has destroyed again.
    EXPECT_EQ(root.ProductComboBox, nullptr);
    EXPECT_EQ(LiveControls, controls_before + 1);
    // The streamed operand is evaluated only when the check fails, that is when the log has an
    // entry, so front() is not called on an empty log.
    EXPECT_TRUE(Log().empty()) << Log().front();
  }
  // A new root made for the failed read goes too.
  Raised([&] { CreateComponentFromText(Form(c.body)); });
  // Both the root of the block above and the one CreateComponentFromText made for itself have to
  // be gone by now.
  EXPECT_EQ(LiveControls, controls_before);
}

const std::string kMessage = "  object M: TTestMessage\n";
const std::string kClient = "  object C: TTestClient\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, FilerBadInput,
    ::testing::Values(
        // Text that is no form description: the line is named.
        BadText{"MissingEquals", "  Left 300\n", Kind::kParser,
                "'=' expected but a number found on line 2"},
        BadText{"MissingEnd", "  object M: TTestMessage\n", Kind::kParser,
                "'object' expected but end of text found on line 4"},
        BadText{"UnterminatedString", "  Caption = 'abc\n", Kind::kParser,
                "Unterminated string on line 2"},
        BadText{"InvalidCharacter", "  Left = @\n", Kind::kParser,
                "Invalid character '@' on line 2"},
        BadText{"Delete", "  Left = 1\n  \x7F\n", Kind::kParser,
                "Invalid character #127 on line 3"},
        BadText{"FloatingPoint", "  Left = 1.5\n", Kind::kParser,
                "Floating point numbers are not supported on line 2"},
        BadText{"NumberTooLarge", "  Left = 99999999999\n", Kind::kParser,
                "Number out of range on line 2"},
        BadText{"Collection", "  Items = <>\n", Kind::kParser,
                "Collections are not supported on line 2"},
        BadText{"CharacterCode", "  Caption = #300\n", Kind::kParser,
                "Character code out of range on line 2"},
        BadText{"OddBinary", "\n  Logo = {ABC}\n", Kind::kParser, "Invalid binary data on line 3"},
        BadText{"PropertyAfterChild", kMessage + "  end\n  Left = 1\n", Kind::kParser,
                "'object' expected but 'Left' found on line 4"},
        BadText{"MissingClassName", "  object M: 5\n  end\n", Kind::kParser,
                "Class name expected but a number found on line 2"},
        BadText{"SetWithoutComma", "  Font.Style = [fsBold fsItalic]\n", Kind::kParser,
                "',' expected but 'fsItalic' found on line 2"},
        BadText{"PlusWithoutString", "  Caption = 'a' + 1\n", Kind::kParser,
                "String expected but a number found on line 2"},
        // Unknown classes and properties.
        BadText{"UnknownClass", "  object X: TNoSuchClass\n  end\n", Kind::kClassNotFound,
                "Error reading X on line 2: Class TNoSuchClass not found"},
        BadText{"AbstractClass", "  object X: TTestAbstract\n  end\n", Kind::kRead,
                "Error reading X on line 2: Cannot create an instance of class TTestAbstract"},
        BadText{"UnknownProperty", "  Colour = 1\n", Kind::kRead,
                "Error reading F.Colour on line 2: Property Colour does not exist"},
        BadText{"UnknownSubProperty", "  Font.Colour = 1\n", Kind::kRead,
                "Error reading F.Font.Colour on line 2: Property Font.Colour does not exist"},
        BadText{"PathThroughNumber", "  Left.Height = 1\n", Kind::kRead,
                "Error reading F.Left.Height on line 2: Property Left.Height does not exist"},
        BadText{"UnknownInNested", kMessage + "    Sender.Nick = 'x'\n  end\n", Kind::kRead,
                "Error reading M.Sender.Nick on line 3: Property Sender.Nick does not exist"},
        // Values of the wrong type.
        BadText{"StringForInteger", "  Left = 'x'\n", Kind::kRead,
                "Error reading F.Left on line 2: Invalid property value"},
        BadText{"UnknownEnumValue", "  Position = poNowhere\n", Kind::kRead,
                "Error reading F.Position on line 2: Invalid property value"},
        BadText{"NumberForEnum", "  Position = 2\n", Kind::kRead,
                "Error reading F.Position on line 2: Invalid property value"},
        BadText{"UnknownSetElement", "  Font.Style = [fsBold, fsHuge]\n", Kind::kRead,
                "Error reading F.Font.Style on line 2: Invalid property value"},
        BadText{"NumberForBoolean", kClient + "    WinsockLoaded = 1\n  end\n", Kind::kRead,
                "Error reading C.WinsockLoaded on line 3: Invalid property value"},
        BadText{"PortOutOfRange", kClient + "    DefaultPort = 70000\n  end\n", Kind::kRead,
                "Error reading C.DefaultPort on line 3: Invalid property value"},
        BadText{"ValueForSubObject", "  Font = 1\n", Kind::kRead,
                "Error reading F.Font on line 2: Invalid property value"},
        BadText{"NumberInItems",
                kMessage + "    Recipients.Items = (\n      1\n      'a')\n  end\n", Kind::kRead,
                "Error reading M.Recipients.Items on line 3: Invalid property value"},
        BadText{"ItemsWithoutList", kMessage + "    Recipients.Items = 'a'\n  end\n", Kind::kRead,
                "Error reading M.Recipients.Items on line 3: Invalid property value"},
        BadText{"StringsWithoutList", kMessage + "    Body.Strings = 'x'\n  end\n", Kind::kRead,
                "Error reading M.Body.Strings on line 3: Invalid property value"},
        BadText{"StringForBinary", kMessage + "    Logo = 'x'\n  end\n", Kind::kRead,
                "Error reading M.Logo on line 3: Invalid property value"},
        // References and events that cannot be resolved.
        BadText{"UnknownComponent", kClient + "    MailMessage = NoSuch\n  end\n", Kind::kRead,
                "Error reading C.MailMessage on line 3: Component NoSuch not found"},
        BadText{"ReferenceOfTheWrongClass", kClient + "    MailMessage = C\n  end\n", Kind::kRead,
                "Error reading C.MailMessage on line 3: Invalid property value"},
        BadText{"NumberForReference", kClient + "    MailMessage = 1\n  end\n", Kind::kRead,
                "Error reading C.MailMessage on line 3: Invalid property value"},
        BadText{"UnknownMethod", kClient + "    OnMailSent = NoSuchMethod\n  end\n", Kind::kRead,
                "Error reading C.OnMailSent on line 3: Method NoSuchMethod not found"},
        BadText{"MethodOfTheWrongType", kClient + "    OnMailSent = ErrorHandler\n  end\n",
                Kind::kRead,
                "Error reading C.OnMailSent on line 3: Method ErrorHandler does not fit event "
                "OnMailSent"},
        // Names.
        BadText{"DuplicateName", kMessage + "  end\n" + kMessage + "  end\n", Kind::kRead,
                "Error reading M on line 4: A component named M already exists"},
        BadText{"FieldOfTheWrongClass", "  object ProductComboBox: TTestMessage\n  end\n",
                Kind::kRead, "field ProductComboBox does not fit the class TTestMessage", true},
        // A failure after components were created destroys them, nested ones included.
        BadText{"LateFailure",
                "  object P: TTestPanel\n    object L: TTestControl\n    end\n  end\n" + kMessage +
                    "    Subject = 1\n  end\n",
                Kind::kRead, "Error reading M.Subject on line 7: Invalid property value"}),
    [](const ::testing::TestParamInfo<BadText>& info) { return std::string(info.param.name); });

// Failures that come from the components' own code while a valid form is read, not from the
// description. The switches FailWinsockLoad and FailMessageLoaded choose which component raises.
class FilerFailure : public FilerFixture {};

// The setter's exception has to arrive with its own type and its bare message, without the "Error
// reading" prefix that a bad value in the text gets.
TEST_F(FilerFailure, ASetterThatRaisesStopsTheReadWithItsOwnException) {
  FailWinsockLoad = true;
  const int controls_before = LiveControls;
  TTestForm root(nullptr);
  try {
    ReadComponentText(MailFormText(), &root);
    // FAIL returns from the test, so the checks after the handlers run only when the expected
    // exception was caught.
    FAIL() << "nothing raised";
  } catch (const ELoadFailed& e) {
    EXPECT_EQ(e.Message, "Winsock not found");
  }
  EXPECT_EQ(root.ComponentCount(), 0);
  // The one extra object is root, which is still in scope; the components made before the setter
  // raised are gone.
  EXPECT_EQ(LiveControls, controls_before + 1);
  EXPECT_TRUE(Log().empty());
  // The form's own constructor lets it through as well.
  EXPECT_THROW(TTestForm(nullptr, MailFormText()), ELoadFailed);
  // The form whose constructor raised is gone together with its components, so root is still the
  // only addition.
  EXPECT_EQ(LiveControls, controls_before + 1);
}

// Loaded comes after the whole form was read, so at this point the components are complete and
// references between them are set. They still have to be destroyed, and the exception again
// arrives without a place put in front of it.
TEST_F(FilerFailure, ALoadedThatRaisesDestroysWhatWasRead) {
  FailMessageLoaded = true;
  const int controls_before = LiveControls;
  TTestForm root(nullptr);
  try {
    ReadComponentText(MailFormText(), &root);
    FAIL() << "nothing raised";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message.find("Error reading"), std::string::npos) << e.Message;
    EXPECT_NE(e.Message.find("missing.txt"), std::string::npos) << e.Message;
  }
  EXPECT_EQ(root.ComponentCount(), 0);
  EXPECT_EQ(LiveControls, controls_before + 1);
}

TEST_F(FilerFailure, AnUnknownRootClassIsReportedByName) {
  try {
    CreateComponentFromText("object X: TNoSuchForm\nend\n");
    FAIL() << "nothing raised";
  } catch (const EClassNotFound& e) {
    EXPECT_EQ(e.Message,
              "Error reading the form description on line 1: Class TNoSuchForm not found");
  }
}

// --- binary input -----------------------------------------------------------------------

std::string ShortStr(const std::string& text) {
  // One length byte, then the characters: "F" becomes the two bytes 1 and 'F'. A single byte holds
  // at most 255, so longer text must not be passed.
  return std::string(1, static_cast<char>(text.size())) + text;
}

// As BadText, but the place in message is a byte offset counted from 0 at the start of the
// signature.
struct BadBinary {
  const char* name;
  std::string bytes;
  std::string message;
};

class FilerBadBinary : public ::testing::TestWithParam<BadBinary> {};

TEST_P(FilerBadBinary, RaisesAReadErrorNamingTheByte) {
  const BadBinary& c = GetParam();
  TTestForm root(nullptr);
  // The bytes go straight to the binary reader with no text stage before it, so the place reported
  // is a byte and the kind is a read error.
  auto [kind, message] = Raised([&] { ReadComponentBinary(c.bytes, &root); });
  EXPECT_EQ(kind, Kind::kRead);
  EXPECT_EQ(message, c.message);
  EXPECT_EQ(root.ComponentCount(), 0);
}

// Takes 4 + 10 + 2 = 16 bytes, so a property that follows starts at byte 16. A nested object
// starts at byte 17, after the zero that ends the root's properties.
const std::string kHeader = std::string("TPF0") + ShortStr("TTestForm") + ShortStr("F");

// Builds a chain of panels, each inside the one before. For one level that is the header, a zero,
// TTestPanel named P0 with a zero ending its properties, and two closing zeros: 16 + 1 + 15 + 2 =
// 34 bytes.
std::string DeeplyNested(int levels) {
  std::string bytes = kHeader + '\0';
  for (int i = 0; i < levels; ++i)
    bytes += ShortStr("TTestPanel") + ShortStr(std::string("P").append(std::to_string(i))) + '\0';
  // Runs levels + 1 times, because the root has a list of children to close as well as each panel.
  for (int i = 0; i <= levels; ++i) bytes += '\0';
  return bytes;
}

// In ReferenceThatReadsAsAValue the client starts at byte 17; 12 bytes of class name and 2 of
// component name put MailMessage at byte 31. InvalidRootName reports byte 18, just past the name:
// 4 + 10 + 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilerBadBinary,
    ::testing::Values(
        BadBinary{
            "Empty", "",
            "Error reading the form description at byte 0: Unexpected end of the form description"},
        BadBinary{"WrongSignature",
                  std::string("TPF1") + ShortStr("TTestForm") + ShortStr("F") + '\0' + '\0',
                  "Error reading the form description at byte 0: Invalid stream format"},
        // A long string that promises four gigabytes is read in pieces until the data ends.
        BadBinary{"HugeStringLength",
                  kHeader + ShortStr("Caption") + "\x0C\xF0\xFF\xFF\xFF" + "abc",
                  "Error reading F.Caption at byte 16: Unexpected end of the form description"},
        BadBinary{"FloatValue",
                  kHeader + ShortStr("Left") + "\x05" + std::string(10, '\0') + '\0' + '\0',
                  "Error reading F.Left at byte 16: Invalid property value"},
        BadBinary{"InvalidComponentName",
                  kHeader + '\0' + ShortStr("TTestMessage") + ShortStr("1abc") + '\0' + '\0' + '\0',
                  "Error reading 1abc at byte 17: '1abc' is not a valid component name"},
        BadBinary{"InvalidPropertyName", kHeader + ShortStr("A-B") + "\x02\x01" + '\0' + '\0',
                  "Error reading F.A-B at byte 16: 'A-B' is not a valid property name"},
        // A reference stored as the identifier nil would be written back as nil itself.
        BadBinary{"ReferenceThatReadsAsAValue",
                  kHeader + '\0' + ShortStr("TTestClient") + ShortStr("C") +
                      ShortStr("MailMessage") + '\x07' + ShortStr("nil") + std::string(4, '\0'),
                  "Error reading C.MailMessage at byte 31: 'nil' is not a valid identifier"},
        BadBinary{"InvalidRootName",
                  std::string("TPF0") + ShortStr("TTestForm") + ShortStr("a b") + '\0' + '\0',
                  "Error reading a b at byte 18: 'a b' is not a valid component name"}),
    [](const ::testing::TestParamInfo<BadBinary>& info) { return std::string(info.param.name); });

TEST(FilerBadBinaryNesting, TooDeepNestingIsRefusedWithoutExhaustingTheStack) {
  TTestForm root(nullptr);
  // 200 levels must be refused and 20 accepted, so the limit may move between the two without
  // breaking the test. Only part of the message is compared, which leaves the exact place open.
  auto [kind, message] = Raised([&] { ReadComponentBinary(DeeplyNested(200), &root); });
  EXPECT_NE(message.find("Objects nested too deeply"), std::string::npos) << message;
  EXPECT_EQ(root.ComponentCount(), 0);
  // Nesting of a sensible depth reads.
  TTestForm fine(nullptr);
  ReadComponentBinary(DeeplyNested(20), &fine);
  // The names P0 to P19 differ, as one root requires, and the root owns the nested panels too,
  // hence 20 and not 1.
  EXPECT_EQ(fine.ComponentCount(), 20);
}

TEST(FilerTruncated, EveryPrefixOfAValidFormRaisesAndLeavesNothing) {
  const std::string binary = ObjectTextToBinary(MailFormText());
  const int controls_before = LiveControls;
  // Stops one short of the full size, since the complete form is valid and would not raise.
  for (size_t length = 0; length < binary.size(); ++length) {
    Log().clear();
    TTestForm root(nullptr);
    std::string prefix = binary.substr(0, length);
    EXPECT_THROW(ReadComponentBinary(prefix, &root), EReadError) << "length " << length;
    EXPECT_EQ(root.ComponentCount(), 0) << "length " << length;
    EXPECT_TRUE(Log().empty()) << "length " << length;
    // The conversion to text parses the same bytes on a path of its own and has to notice the cut
    // as well.
    EXPECT_THROW(ObjectBinaryToText(prefix), EReadError) << "length " << length;
  }
  EXPECT_EQ(LiveControls, controls_before);
}

// Every byte of a valid form changed to two of a few telling values (a list end, a string
// tag, a long string tag, the largest length): each read either works or raises one of the
// class library's exceptions; a failed one leaves nothing behind.
TEST(FilerCorrupt, ChangedBytesNeverCrash) {
  const std::string binary = ObjectTextToBinary(MailFormText());
  const int controls_before = LiveControls;
  // Position i tries entries i % 4 and (i + 1) % 4: byte 0 gets 0x00 and 0x06, byte 3 gets 0xFF
  // and 0x00.
  const unsigned char replacements[] = {0x00, 0x06, 0x0C, 0xFF};
  int failed = 0;
  for (size_t i = 0; i < binary.size(); ++i) {
    for (unsigned char value : {replacements[i % 4], replacements[(i + 1) % 4]}) {
      std::string corrupt = binary;
      // Writing the value already there would only read the valid form again.
      if (static_cast<unsigned char>(corrupt[i]) == value) continue;
      corrupt[i] = static_cast<char>(value);
      TTestForm root(nullptr);
      try {
        ReadComponentBinary(corrupt, &root);
      } catch (const Exception&) {
        ++failed;
        // Checked only after a failure; a changed byte that still gives a readable form may leave
        // components with the root.
        EXPECT_EQ(root.ComponentCount(), 0) << "byte " << i << " = " << int{value};
      }
      try {
        // Only EReadError is accepted here. Another exception leaves the loop and fails the test.
        ObjectBinaryToText(corrupt);
      } catch (const EReadError&) {
      }
    }
  }
  // Shows that the changes did reach the error paths; without it the test would pass even if no
  // read had failed.
  EXPECT_GT(failed, 0);
  EXPECT_EQ(LiveControls, controls_before);
}

TEST(FilerTruncated, EveryPrefixOfAValidTextIsRefusedOrRead) {
  const std::string text = MailFormText();
  int refused = 0;
  for (size_t length = 0; length < text.size(); ++length) {
    try {
      // Conversion and reading share one try, so a prefix refused at either stage counts once. The
      // loop tries text.size() prefixes and the final check lets at most one of them be read.
      std::string binary = ObjectTextToBinary(text.substr(0, length));
      TTestForm root(nullptr);
      ReadComponentBinary(binary, &root);
    } catch (const EFilerError&) {  // read errors are filer errors too
      ++refused;
    }
  }
  // Only the prefixes that stop inside the final "end\n" and still hold "end" can read.
  EXPECT_GE(refused, static_cast<int>(text.size()) - 1);
}

}  // namespace

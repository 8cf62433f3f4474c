// The binary form's values byte by byte, the text form's syntax, and the published-property
// tables and class registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/filer.h"
#include "filer_testclasses.h"

using namespace kvcl;

using namespace filertest;

namespace {

// Takes ints so that values such as 0xFF can stand in the braces, and cuts each to one char. Zero
// bytes are kept, which a plain string literal would end at: Bytes({0x02, 0x00}) has length 2.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// Runs the callback on a writer over a new memory stream and returns what the stream holds. The
// writer is still alive when the data is taken, so the result can't depend on anything its
// destructor does.
std::string Written(const std::function<void(TWriter&)>& fn) {
  TMemoryStream stream;
  TWriter writer(stream);
  fn(writer);
  return stream.DataString();
}

// Gives a reader over fixed bytes. The reader is built on the still empty stream; the constructor
// body then fills the stream.
struct ReaderOver {
  explicit ReaderOver(const std::string& bytes) {
    stream.WriteString(bytes);
    // Writing leaves the position at the end, so without this rewind the first read would find no
    // data.
    stream.SetPosition(0);
  }
  // Must stay above the reader: members are built in the order of declaration and destroyed in
  // reverse, so the stream exists for as long as the reader does.
  TMemoryStream stream;
  TReader reader{stream};
};

struct IntegerCase {
  int32_t value;
  std::string bytes;
};

// The cases sit on both sides of each size limit. 127 and -128 still fit the one-byte form (tag
// 0x02), 128 and -129 need two bytes (0x03), and 32768 needs four (0x04). The low byte comes
// first, so 128 is 03 80 00.
TEST(FilerValues, IntegersAreWrittenInTheSmallestFormAndReadBack) {
  const std::vector<IntegerCase> cases = {
      {0, Bytes({0x02, 0x00})},
      {-1, Bytes({0x02, 0xFF})},
      {127, Bytes({0x02, 0x7F})},
      {-128, Bytes({0x02, 0x80})},
      {128, Bytes({0x03, 0x80, 0x00})},
      {-129, Bytes({0x03, 0x7F, 0xFF})},
      {32767, Bytes({0x03, 0xFF, 0x7F})},
      {32768, Bytes({0x04, 0x00, 0x80, 0x00, 0x00})},
      {-2147483647 - 1, Bytes({0x04, 0x00, 0x00, 0x00, 0x80})},
  };
  for (const IntegerCase& c : cases) {
    EXPECT_EQ(Written([&](TWriter& w) { w.WriteInteger(c.value); }), c.bytes) << c.value;
    ReaderOver in(c.bytes);
    EXPECT_EQ(in.reader.ReadInteger(), c.value);
    // The position must match the length of the value: one byte too few or too many would shift
    // whatever follows it in a real stream.
    EXPECT_EQ(in.reader.Position(), static_cast<int64_t>(c.bytes.size()));
  }
  // The wider forms are read for small numbers too.
  ReaderOver wide(Bytes({0x03, 0x02, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00}));
  // The first three bytes are tag 0x03 with 02 00, the next five tag 0x04 with 01 00 00 00. The
  // second read gives 1 only if the first one took exactly three bytes.
  EXPECT_EQ(wide.reader.ReadInteger(), 2);
  EXPECT_EQ(wide.reader.ReadInteger(), 1);
}

// The short form is tag 0x06 and a one-byte length, which ends at 255. The long form is tag 0x0C
// and a four-byte length with the low byte first, so 256 becomes 00 01 00 00.
TEST(FilerValues, StringsUseTheShortFormUpTo255CharactersAndTheLongFormBeyond) {
  std::string short_text(255, 'a');
  std::string long_text(256, 'b');
  EXPECT_EQ(Written([&](TWriter& w) { w.WriteString(short_text); }),
            Bytes({0x06, 0xFF}) + short_text);
  EXPECT_EQ(Written([&](TWriter& w) { w.WriteString(long_text); }),
            Bytes({0x0C, 0x00, 0x01, 0x00, 0x00}) + long_text);
  ShortString name = "Jane";
  EXPECT_EQ(Written([&](TWriter& w) { w.WriteString(name); }), Bytes({0x06, 0x04}) + "Jane");
  // Both forms are read, whichever length they hold.
  ReaderOver in(Bytes({0x0C, 0x03, 0x00, 0x00, 0x00}) + "abc" + Bytes({0x06, 0x00}));
  EXPECT_EQ(in.reader.ReadString(), "abc");
  // A length of 0 is a valid value and gives an empty string, not an error.
  EXPECT_EQ(in.reader.ReadString(), "");
}

// Booleans are a tag alone, 0x08 for false and 0x09 for true. An identifier is tag 0x07, its
// length and its text, except that nil has the tag 0x0D and no text. Binary data is tag 0x0A, a
// four-byte length and the bytes; 0x00 ends the list.
TEST(FilerValues, TagsOfListsBooleansIdentifiersAndBinaryData) {
  EXPECT_EQ(Written([](TWriter& w) {
              w.WriteListBegin();
              w.WriteBoolean(false);
              w.WriteBoolean(true);
              w.WriteIdent("poScreenCenter");
              w.WriteIdent("nil");
              w.WriteBinary(std::string("\x01\x02", 2));
              w.WriteListEnd();
            }),
            Bytes({0x01, 0x08, 0x09, 0x07, 14}) + "poScreenCenter" +
                Bytes({0x0D, 0x0A, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00}));
}

TEST(FilerValues, TheReaderLooksAheadWithoutConsumingAndSkipsWholeValues) {
  // A list holding a list, a set and a string, then an integer.
  ReaderOver in(Bytes({0x01, 0x01, 0x02, 0x05, 0x00, 0x0B, 0x01}) + "a" +
                Bytes({0x00, 0x06, 0x01}) + "x" + Bytes({0x00, 0x02, 0x2A}));
  // Asking twice must give the same tag, since NextValue puts the position back; the check for 0
  // below confirms it.
  EXPECT_EQ(in.reader.NextValue(), vaList);
  EXPECT_EQ(in.reader.NextValue(), vaList);
  EXPECT_EQ(in.reader.Position(), 0);
  // The skip has to follow the nesting. The first 0x00 ends just the inner list (01 02 05 00), the
  // next one the set, and the one after the string ends the outer list. Stopping early would leave
  // the reader on the set's tag 0x0B and make ReadInteger fail.
  in.reader.SkipValue();
  EXPECT_EQ(in.reader.ReadInteger(), 42);
  EXPECT_TRUE(in.stream.Position() == in.stream.Size());
}

TEST(FilerValues, AValueOfTheWrongTypeIsAnInvalidPropertyValue) {
  // The bytes are a well-formed integer 1, so the error comes from asking for a string, not from
  // damaged data.
  ReaderOver in(Bytes({0x02, 0x01}));
  try {
    in.reader.ReadString();
    FAIL() << "nothing raised";
  } catch (const EReadError& e) {
    // The text is compared as well as the type, which is why this case uses try and catch instead
    // of EXPECT_THROW.
    EXPECT_EQ(e.Message, "Invalid property value");
  }
  // Each further check gets a reader of its own, so none depends on where a failed read left the
  // stream.
  ReaderOver list(Bytes({0x06, 0x00}));
  EXPECT_THROW(list.reader.ReadListBegin(), EReadError);
  ReaderOver end(Bytes({0x06, 0x00}));
  EXPECT_THROW(end.reader.ReadListEnd(), EReadError);
  // A one-letter identifier. Booleans have their own two tags, so an identifier is refused here.
  ReaderOver boolean(Bytes({0x07, 0x01, 'x'}));
  EXPECT_THROW(boolean.reader.ReadBoolean(), EReadError);
}

// An address list of two entries is stored as the property name, the list tag, name and
// address of each entry as short strings, and the end tag.
TEST(FilerValues, AnItemsListHasTheLayoutOfTheClassLibrary) {
  TTestForm form(nullptr);
  form.SetName("F");
  // The form is passed as owner and frees the message when it goes out of scope, so the test has
  // no delete.
  auto* message = new TTestMessage(&form);
  message->SetName("M");
  message->ReturnReceipt = true;
  // Add takes the address first and the name second, but the stored order is the other way round:
  // this entry is written as "A" and then "a@x".
  message->Recipients.Add("a@x", "A");
  message->Recipients.Add("b@y", "");
  std::string binary = WriteComponentBinary(&form);
  // Each component is its class name, its name, its properties up to a 0 and its children up to a
  // 0, with a length byte before each name. The form has no property to store, so a 0 follows "F"
  // at once. After the list's own end tag, the pair of zeros closes the message and the last zero
  // closes the form's children.
  std::string expected =
      "TPF0" + Bytes({9}) + "TTestForm" + Bytes({1}) + "F" + Bytes({0}) + Bytes({12}) +
      "TTestMessage" + Bytes({1}) + "M" + Bytes({13}) + "ReturnReceipt" + Bytes({0x09}) +
      Bytes({16}) + "Recipients.Items" + Bytes({0x01, 0x06, 1}) + "A" + Bytes({0x06, 3}) + "a@x" +
      Bytes({0x06, 0}) + Bytes({0x06, 3}) + "b@y" + Bytes({0x00}) + Bytes({0, 0}) + Bytes({0});
  EXPECT_EQ(binary, expected);
  // An empty list writes nothing at all.
  message->Recipients.Clear();
  EXPECT_EQ(WriteComponentBinary(&form).find("Recipients"), std::string::npos);
}

// --- the text form -----------------------------------------------------------------------

struct TextValueCase {
  const char* text;   // a value in the text form
  std::string bytes;  // its binary form
};

// T and P are mere names here: the conversion turns text into bytes without creating a component
// or looking at a property's type, so the value's syntax alone selects the tag.
TEST(FilerText, ValuesConvertToTheirBinaryForm) {
  // 455 is 0x01C7 and gives 03 C7 01. $FF is 255, too large for the signed one-byte form, so it
  // takes two bytes. Quoted pieces and # codes that touch, or are joined by +, make one string,
  // and a doubled quote stands for one quote.
  const std::vector<TextValueCase> cases = {
      {"0", Bytes({0x02, 0x00})},
      {"-11", Bytes({0x02, 0xF5})},
      {"455", Bytes({0x03, 0xC7, 0x01})},
      {"$FF", Bytes({0x03, 0xFF, 0x00})},
      {"-2147483648", Bytes({0x04, 0x00, 0x00, 0x00, 0x80})},
      {"'it''s'", Bytes({0x06, 4}) + "it's"},
      {"''", Bytes({0x06, 0})},
      {"'a'#13#10'b'", Bytes({0x06, 4}) + "a\r\nb"},
      {"#$41#66", Bytes({0x06, 2}) + "AB"},
      {"'one ' +\n  'two'", Bytes({0x06, 7}) + "one two"},
      {"True", Bytes({0x09})},
      {"false", Bytes({0x08})},
      {"nil", Bytes({0x0D})},
      {"poScreenCenter", Bytes({0x07, 14}) + "poScreenCenter"},
      {"Form2.Button1", Bytes({0x07, 13}) + "Form2.Button1"},
      {"[]", Bytes({0x0B, 0x00})},
      {"[fsBold, fsUnderline]",
       Bytes({0x0B, 6}) + "fsBold" + Bytes({11}) + "fsUnderline" + Bytes({0})},
      {"( 1 ('x') )", Bytes({0x01, 0x02, 0x01, 0x01, 0x06, 0x01}) + "x" + Bytes({0x00, 0x00})},
      {"()", Bytes({0x01, 0x00})},
      {"{ 0a 1B\n  ff }", Bytes({0x0A, 3, 0, 0, 0, 0x0A, 0x1B, 0xFF})},
  };
  // The bytes around each value: the signature, class T, name X and property name P in front, and
  // behind it the ends of the property list and of the child list.
  const std::string head = "TPF0" + Bytes({1}) + "T" + Bytes({1}) + "X" + Bytes({1}) + "P";
  const std::string tail = Bytes({0x00, 0x00});
  for (const TextValueCase& c : cases) {
    std::string text = std::string("object X: T\n  P = ") + c.text + "\nend\n";
    EXPECT_EQ(ObjectTextToBinary(text), head + c.bytes + tail) << c.text;
  }
}

TEST(FilerText, ALongStringUsesTheLongFormAndIsWrittenBackInPieces) {
  // 300 characters: 100 x, a quote at index 100, 99 x, a tab at index 200 and 99 x. The text below
  // spells the quote as two quotes and the tab as #9 between quoted runs.
  std::string value(300, 'x');
  value[100] = '\'';
  value[200] = '\t';
  std::string text = "object X: T\n  P = '" + std::string(100, 'x') + "''" + std::string(99, 'x') +
                     "'#9'" + std::string(99, 'x') + "'\nend\n";
  std::string binary = ObjectTextToBinary(text);
  // The first 15 bytes are 4 of signature, 2 each for T, X and P, and 5 for the long form's tag
  // and length; 300 is 0x012C, so 2C 01 00 00.
  EXPECT_EQ(binary.substr(0, 4 + 2 + 2 + 2 + 5), "TPF0" + Bytes({1}) + "T" + Bytes({1}) + "X" +
                                                     Bytes({1}) + "P" +
                                                     Bytes({0x0C, 0x2C, 0x01, 0x00, 0x00}));
  std::string back = ObjectBinaryToText(binary);
  // Only the presence of a continued line is checked, not where the pieces break. That the pieces
  // join without loss is shown by converting the text back to the same bytes.
  EXPECT_NE(back.find(" +\n    '"), std::string::npos) << back;
  EXPECT_EQ(ObjectTextToBinary(back), binary);
}

TEST(FilerText, ObjectsWithoutNamesInheritedObjectsAndChildPositions) {
  std::string text =
      "object TT\n"
      "  inherited A: TB [2]\n"
      "  end\n"
      "  inline C: TD\n"
      "  end\n"
      "end\n";
  std::string binary = ObjectTextToBinary(text);
  // A plain object has no prefix byte. The inherited one with a position has 0xF3 and then the
  // position as an ordinary integer value, 02 02; the inline one has 0xF4. Class comes before name
  // in the bytes, though the text has the name first, and the unnamed root stores an empty name.
  EXPECT_EQ(binary, "TPF0" + Bytes({2}) + "TT" + Bytes({0}) + Bytes({0}) +
                        Bytes({0xF3, 0x02, 0x02}) + Bytes({2}) + "TB" + Bytes({1}) + "A" +
                        Bytes({0, 0}) + Bytes({0xF4}) + Bytes({2}) + "TD" + Bytes({1}) + "C" +
                        Bytes({0, 0}) + Bytes({0}));
  // An exact match, so indentation, the position in brackets and the root's form without a colon
  // must come back as they were.
  EXPECT_EQ(ObjectBinaryToText(binary), text);
}

TEST(FilerText, AnInheritedObjectIsReadIntoTheComponentThatExists) {
  TTestForm form(nullptr);
  auto* message = new TTestMessage(&form);
  // The name is what ties the existing component to "inherited M" in the text, so it has to be set
  // before reading.
  message->SetName("M");
  ReadComponentText(
      "object F: TTestForm\n  inherited M: TTestMessage\n    Subject = 'Hi'\n  end\nend\n", &form);
  // Still one component: the description was applied to the existing message and no second one was
  // made.
  EXPECT_EQ(form.ComponentCount(), 1);
  EXPECT_EQ(message->Subject, "Hi");
  EXPECT_EQ(message->LoadedCalls, 1);
  // One that does not exist is an error, and the component that does is kept.
  EXPECT_THROW(
      ReadComponentText("object F: TTestForm\n  inherited N: TTestMessage\n  end\nend\n", &form),
      EReadError);
  EXPECT_EQ(form.ComponentCount(), 1);
  // A failure after it was read leaves it as read, but no longer loading.
  EXPECT_THROW(
      ReadComponentText("object F: TTestForm\n  inherited M: TTestMessage\n    Subject = 'Again'\n"
                        "    Priority = 7\n  end\nend\n",
                        &form),
      EReadError);
  EXPECT_EQ(form.ComponentCount(), 1);
  // Subject was set before Priority = 7 raised, and nothing is rolled back. The count of Loaded
  // calls stays at 1 because the failed read doesn't get that far.
  EXPECT_EQ(message->Subject, "Again");
  EXPECT_EQ(message->LoadedCalls, 1);
  // The error path has to clear these flags too, or the surviving component would go on behaving
  // as if it were still being read.
  EXPECT_EQ(message->ComponentState() & (csLoading | csReading), 0u);
}

TEST(FilerText, LineBreaksOfEveryKindAndBlanksAreAccepted) {
  // Holds a tab between words, CR LF line ends, an empty line, a string continued on the next
  // line, and an end with no line break after it.
  std::string text = "object\tX: T\r\n  P = 1\r\n\r\n  Q = 'a' +\r\n    'b'\r\nend";
  EXPECT_EQ(ObjectTextToBinary(text), "TPF0" + Bytes({1}) + "T" + Bytes({1}) + "X" + Bytes({1}) +
                                          "P" + Bytes({0x02, 0x01, 1}) + "Q" + Bytes({0x06, 2}) +
                                          "ab" + Bytes({0x00, 0x00}));
  try {
    ObjectTextToBinary("object X: T\r\n\r\n  P 1\r\nend\r\n");
    FAIL() << "nothing raised";
  } catch (const EParserError& e) {
    EXPECT_EQ(e.Message, "'=' expected but a number found on line 3");
  }
}

TEST(FilerText, BinaryDataIsWrittenInLinesOf32Bytes) {
  TTestForm form(nullptr);
  form.SetName("F");
  auto* message = new TTestMessage(&form);
  message->SetName("M");
  // Bytes 0x00 to 0x27: 32 of them fill the first line and 8 go on the second, with the closing
  // brace right after the last byte. The leading zero byte also shows that the data isn't cut like
  // a C string.
  for (int i = 0; i < 40; ++i) message->Logo.push_back(static_cast<char>(i));
  std::string text = WriteComponentText(&form);
  EXPECT_NE(text.find("    Logo = {\n"
                      "      000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n"
                      "      2021222324252627}\n"),
            std::string::npos)
      << text;
  std::unique_ptr<TComponent> back = CreateComponentFromText(text);
  EXPECT_EQ(dynamic_cast<TTestMessage*>(back->FindComponent("M"))->Logo, message->Logo);
}

TEST(FilerText, StringListsRoundTripWithLongAndEmptyLines) {
  TTestForm form(nullptr);
  form.SetName("F");
  auto* control = new TTestControl(&form);
  control->SetName("C");
  control->SetParent(&form);
  // 400 characters is beyond the short form's 255, the empty line must survive as an item, and
  // byte 0xE9 appears in the text as #233 outside the quotes.
  control->Items.Add(std::string(400, 'z'));
  control->Items.Add("");
  control->Items.Add("caf\xE9");
  std::string binary = WriteComponentBinary(&form);
  std::unique_ptr<TComponent> back = CreateComponentFromBinary(binary);
  auto* read = dynamic_cast<TTestControl*>(back->FindComponent("C"));
  // Stops the test before the pointer is used. It belongs to the form in back and is valid while
  // that form lives.
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Items.Lines(), control->Items.Lines());
  EXPECT_NE(ObjectBinaryToText(binary).find("'caf'#233"), std::string::npos);
  // An empty list read in clears what was there.
  ReadComponentText(
      "object F: TTestForm\n  inherited C: TTestControl\n    Items.Strings = ()\n  end\nend\n",
      back.get());
  // The inherited control was read in place, so the pointer found earlier still refers to it.
  EXPECT_EQ(read->Items.Count(), 0);
}

// --- tables and registry -----------------------------------------------------------------

TEST(FilerClasses, ClassesAreFoundByNameWithCaseIgnored) {
  // Addresses are compared: lookup by name and lookup by C++ type must lead to the same table.
  // GetClass returns null for an unknown name, while FindClass raises.
  EXPECT_EQ(&FindClass("ttestmessage"), ClassInfoOf(typeid(TTestMessage)));
  EXPECT_EQ(FindClass("TTestMessage").ClassName(), "TTestMessage");
  EXPECT_EQ(GetClass("TNoSuchClass"), nullptr);
  try {
    FindClass("TNoSuchClass");
    FAIL() << "nothing raised";
  } catch (const EClassNotFound& e) {
    EXPECT_EQ(e.Message, "Class TNoSuchClass not found");
  }
  // A class taken out of the registry cannot be read any more; its table stays.
  const TClassInfo& panel = FindClass("TTestPanel");
  UnRegisterClass(panel);
  EXPECT_EQ(GetClass("TTestPanel"), nullptr);
  EXPECT_THROW(CreateComponentFromText("object P: TTestPanel\nend\n"), EClassNotFound);
  // The registry is shared by the whole test program, so the class must go back in or later tests
  // that read a TTestPanel would fail.
  RegisterClass(panel);
  EXPECT_EQ(GetClass("TTestPanel"), &panel);
}

TEST(FilerClasses, TablesKnowTheirParentsPropertiesAndFactories) {
  const TClassInfo& form = FindClass("TTestForm");
  const TClassInfo& control = FindClass("TTestControl");
  EXPECT_EQ(form.Parent(), &control);
  EXPECT_TRUE(form.InheritsFrom(&FindClass("TComponent")));
  EXPECT_TRUE(form.InheritsFrom(&FindClass("TPersistent")));
  EXPECT_FALSE(control.InheritsFrom(&form));
  std::vector<std::string> names;
  for (const TPropInfo* prop : form.Properties()) names.push_back(prop->Name);
  // Inherited properties come first, from the base class down, and each class keeps its order of
  // publication: Tag, then the control's eight, then the form's two. Publishing another property
  // in one of these classes changes this list.
  EXPECT_EQ(names, (std::vector<std::string>{"Tag", "Left", "Top", "Width", "Height", "Caption",
                                             "Font", "Items", "OnClick", "Position", "OnCreate"}));
  ASSERT_NE(form.FindProperty("position"), nullptr);
  EXPECT_EQ(form.FindProperty("position")->Kind, TPropKind::pkEnum);
  EXPECT_EQ(form.FindProperty("Nothing"), nullptr);
  EXPECT_NE(form.FindMethod("sendbitbtnclick"), nullptr);
  EXPECT_TRUE(form.CanCreate());
  EXPECT_FALSE(FindClass("TTestAbstract").CanCreate());
  EXPECT_FALSE(FindClass("TTestAddress").CanCreate());
  // Created without an owner, so the unique_ptr alone is responsible for freeing it.
  std::unique_ptr<TComponent> made(form.Create(nullptr));
  EXPECT_NE(dynamic_cast<TTestForm*>(made.get()), nullptr);
  // Without a factory Create raises instead of returning null, so callers need CanCreate only to
  // avoid the exception.
  EXPECT_THROW(FindClass("TTestAbstract").Create(nullptr), EFilerError);
}

TEST(FilerClasses, MethodsAreBoundByNameAndMustFitTheEvent) {
  TTestForm form(nullptr);
  // The log is shared by the tests and this one doesn't use the fixture that empties it.
  Log().clear();
  TNotifyEvent click = BindMethod<TNotifyEvent>(&form, "SendBitBtnClick");
  // With a null sender the handler can't find a component name and logs "?".
  click(nullptr);
  EXPECT_EQ(Log(), std::vector<std::string>{"SendBitBtnClick ?"});
  EXPECT_EQ(MethodName(click), "SendBitBtnClick");
  // A lambda was never bound by name, so there is no name to give back and the result is empty.
  EXPECT_EQ(MethodName(TNotifyEvent([](TObject*) {})), "");
  // ErrorHandler exists but takes a second parameter. The fit is checked when binding, not at the
  // first call, and raises the same type as an unknown name. Asked for with its own signature
  // below, the method binds.
  EXPECT_THROW(BindMethod<TNotifyEvent>(&form, "ErrorHandler"), EReadError);
  EXPECT_THROW(BindMethod<TNotifyEvent>(&form, "Nothing"), EReadError);
  auto handler = BindMethod<std::function<void(TObject*, std::string&)>>(&form, "ErrorHandler");
  std::string text;
  handler(&form, text);
  EXPECT_EQ(Log().back(), "ErrorHandler");
}

TEST(FilerClasses, SetsHoldTheirValuesAsBits) {
  TSet<TTestFontStyle> style{TTestFontStyle::fsBold, TTestFontStyle::fsStrikeOut};
  // The bit number is the enum value: fsBold is 0 and fsStrikeOut is 3, giving 1001.
  EXPECT_EQ(style.Bits(), 0b1001u);
  EXPECT_TRUE(style.Contains(TTestFontStyle::fsStrikeOut));
  EXPECT_FALSE(style.Contains(TTestFontStyle::fsItalic));
  // Both calls return the set, so they can be chained. Bit 0 goes and bit 1 comes, leaving 1010.
  style.Exclude(TTestFontStyle::fsBold).Include(TTestFontStyle::fsItalic);
  EXPECT_EQ(style, (TSet<TTestFontStyle>{TTestFontStyle::fsItalic, TTestFontStyle::fsStrikeOut}));
  EXPECT_TRUE(TSet<TTestFontStyle>().Empty());
}

}  // namespace

// --- every accessor form of the builder ----------------------------------------------------

namespace probe {

enum TShade { shLight, shDark };

// Properties reached through getters and setters rather than fields.
class TAccessorProbe : public TComponent {
 public:
  using TComponent::TComponent;
  int32_t Count() const { return count_; }
  void SetCount(int32_t value) { count_ = value; }
  const std::string& Title() const { return title_; }
  // The brackets make a value that came through the setter recognisable. They are added on each
  // call, so setting the text read from Title() again would add a second pair.
  void SetTitle(const std::string& value) { title_ = "[" + value + "]"; }
  TShade Shade() const { return shade_; }
  void SetShade(TShade value) { shade_ = value; }
  uint32_t Flags() const { return flags_; }
  void SetFlags(uint32_t value) { flags_ = value; }
  // Points into the probe itself, which keeps ownership. Nested properties such as Owned.Name are
  // set in place, so no setter is needed.
  TTestAddress* Owned() { return &owned_; }
  TAccessorProbe* Peer = nullptr;  // a reference kept in a plain field
  TNotifyEvent OnPing() const { return on_ping_; }
  void SetOnPing(TNotifyEvent value) { on_ping_ = std::move(value); }
  // Read by the Stored predicate of Count: false keeps Count out of the written form whatever its
  // value.
  bool StoreCount = true;

 private:
  int32_t count_ = 0;
  std::string title_;
  TShade shade_ = shLight;
  uint32_t flags_ = 0;
  TTestAddress owned_;
  TNotifyEvent on_ping_;
};

// A root with a method of the accessor probe's event type.
class TProbeRoot : public TComponent {
 public:
  using TComponent::TComponent;
  void Ping(TObject* Sender) { ++pings; }
  int pings = 0;
};

// Initialised before main, which publishes the class as a side effect. Default and Stored apply to
// the property named just before them, and the name lists must follow the order of the enum values
// or bits.
const TClassInfo& kAccessorProbeClass =
    PublishClass<TAccessorProbe>("TAccessorProbe")
        .Integer("Count", &TAccessorProbe::Count, &TAccessorProbe::SetCount)
        .Default(0)
        .Stored([](const TAccessorProbe& p) { return p.StoreCount; })
        .String("Title", &TAccessorProbe::Title, &TAccessorProbe::SetTitle)
        .Enum("Shade", &TAccessorProbe::Shade, &TAccessorProbe::SetShade, {"shLight", "shDark"})
        .Default(shLight)
        .Set("Flags", &TAccessorProbe::Flags, &TAccessorProbe::SetFlags, {"flA", "flB", "flC"})
        .Default(0u)
        .Object("Owned", &TAccessorProbe::Owned)
        .Component("Peer", &TAccessorProbe::Peer)
        .Event("OnPing", &TAccessorProbe::OnPing, &TAccessorProbe::SetOnPing);
// Event names are looked up among the root's methods, so Ping is published here and not on the
// probe.
const TClassInfo& kProbeRootClass =
    PublishClass<TProbeRoot>("TProbeRoot").Method("Ping", &TProbeRoot::Ping);

}  // namespace probe

TEST(FilerBuilder, GettersSettersAndStoredPredicatesWorkLikeFields) {
  const std::string text =
      "object Root: TProbeRoot\n"
      "  object A: TAccessorProbe\n"
      "    Count = 5\n"
      "    Title = 'x'\n"
      "    Shade = shDark\n"
      "    Flags = [flA, flC]\n"
      "    Owned.Name = 'N'\n"
      "    Peer = B\n"
      "    OnPing = Ping\n"
      "  end\n"
      "  object B: TAccessorProbe\n"
      "  end\n"
      "end\n";
  // Peer = B is read before B exists, so the reference has to be completed once the later object
  // has been created.
  std::unique_ptr<TComponent> root = CreateComponentFromText(text);
  auto* a = dynamic_cast<probe::TAccessorProbe*>(root->FindComponent("A"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Count(), 5);
  EXPECT_EQ(a->Title(), "[x]");  // through the setter
  EXPECT_EQ(a->Shade(), probe::shDark);
  // flA is bit 0 and flC is bit 2, so the mask is 101.
  EXPECT_EQ(a->Flags(), 0b101u);
  EXPECT_EQ(a->Owned()->Name, "N");
  EXPECT_EQ(a->Peer, root->FindComponent("B"));
  // The first parentheses fetch the event through the getter, the second call it with the probe as
  // sender.
  a->OnPing()(a);
  EXPECT_EQ(dynamic_cast<probe::TProbeRoot*>(root.get())->pings, 1);

  std::string written = WriteComponentText(root.get());
  EXPECT_NE(
      written.find("    Count = 5\n    Title = '[x]'\n    Shade = shDark\n    Flags = [flA, flC]\n"
                   "    Owned.Name = 'N'\n    Peer = B\n    OnPing = Ping\n"),
      std::string::npos)
      << written;
  a->StoreCount = false;
  // Count is still 5 and differs from its default, so only the predicate can have kept it out.
  EXPECT_EQ(WriteComponentText(root.get()).find("Count"), std::string::npos);
}

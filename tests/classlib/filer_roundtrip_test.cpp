// Form descriptions survive a round trip: what is written reads back to the same tree (same
// owners, same parents, same values), names that would not read back are refused where they
// would be written, and a form whose constructor makes its own children reads its written
// description into them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "classlib/filer.h"
#include "classlib/forms.h"
#include "classlib/headless.h"
#include "classlib/stdctrls.h"
#include "classlib/typinfo.h"
#include "filer_roundtrip.h"
#include "filer_testclasses.h"

using namespace kvcl;

using filerroundtrip::ExpectSameTreeAfterRoundTrips;
using filerroundtrip::TreeShape;

namespace {

class FilerRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { InstallHeadlessBackend(); }
};

// --- trees -------------------------------------------------------------------------------

struct TreeCase {
  const char* name;
  std::string text;   // the description first read
  std::string shape;  // the tree it gives (TreeShape)
};

class FilerTreeRoundTrip : public FilerRoundTrip, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(FilerTreeRoundTrip, WhatIsWrittenReadsBackToTheSameTree) {
  filertest::Log().clear();
  std::unique_ptr<TComponent> root = CreateComponentFromText(GetParam().text);
  EXPECT_EQ(TreeShape(root.get()), GetParam().shape);
  ExpectSameTreeAfterRoundTrips(root.get());
}

const std::string kLongName = "N" + std::string(254, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, FilerTreeRoundTrip,
    ::testing::Values(TreeCase{"TestClasses", filertest::MailFormText(),
                               "MailForm: TTestForm\n"
                               "  kvMessage1: TTestMessage in nothing\n"
                               "  kvSMTP1: TTestClient in nothing\n"
                               "  Panel1: TTestPanel in MailForm\n"
                               "  Label1: TTestControl in Panel1\n"
                               "  ProductComboBox: TTestControl in MailForm\n"
                               "  SendBitBtn: TTestControl in MailForm\n"},
                      // A container's controls are written inside it; a control nested in one that
                      // holds no controls sits on that one's parent, and one nested in a component
                      // that is no control sits on the form.
                      TreeCase{"Containers",
                               "object Form: TForm\n"
                               "  object Box: TWinControl\n"
                               "    Left = 8\n"
                               "    object Edit1: TEdit\n"
                               "      Left = 4\n"
                               "    end\n"
                               "    object InBox: TLabel\n"
                               "      Caption = 'in the box'\n"
                               "    end\n"
                               "  end\n"
                               "  object Bevel1: TBevel\n"
                               "    Shape = bsFrame\n"
                               "    object OnBevel: TLabel\n"
                               "      Caption = 'drawn in the frame'\n"
                               "    end\n"
                               "  end\n"
                               "  object Data: TComponent\n"
                               "    object UnderData: TEdit\n"
                               "    end\n"
                               "  end\n"
                               "end\n",
                               "Form: TForm\n"
                               "  Box: TWinControl in Form\n"
                               "  Edit1: TEdit in Box\n"
                               "  InBox: TLabel in Box\n"
                               "  Bevel1: TBevel in Form\n"
                               "  OnBevel: TLabel in Form\n"
                               "  Data: TComponent in nothing\n"
                               "  UnderData: TEdit in Form\n"},
                      // A font of its own is stored whole: an empty name and the values a class
                      // would call its defaults come back as written, not as the parent's font.
                      TreeCase{"Fonts",
                               "object Form: TForm\n"
                               "  Font.Color = 255\n"
                               "  Font.Height = -13\n"
                               "  Font.Name = 'Arial'\n"
                               "  Font.Style = [fsBold]\n"
                               "  object Plain: TLabel\n"
                               "    Font.Color = -2147483640\n"
                               "    Font.Height = -11\n"
                               "    Font.Name = ''\n"
                               "    Font.Style = []\n"
                               "    ParentFont = False\n"
                               "  end\n"
                               "  object Inherits: TLabel\n"
                               "  end\n"
                               "end\n",
                               "Form: TForm\n"
                               "  Plain: TLabel in Form\n"
                               "  Inherits: TLabel in Form\n"},
                      // Names at the edges of what the text form reads: its own words as component
                      // names and as a reference, the longest name, a one-character name.
                      TreeCase{"NamesAtTheEdges",
                               "object _: TForm\n"
                               "  object end: TEdit\n"
                               "  end\n"
                               "  object object: TLabel\n"
                               "    FocusControl = end\n"
                               "  end\n"
                               "  object inherited: TBevel\n"
                               "  end\n"
                               "  object " +
                                   kLongName +
                                   ": TLabel\n"
                                   "    Caption = 'end'#1#0'x'\n"
                                   "  end\n"
                                   "end\n",
                               "_: TForm\n"
                               "  end: TEdit in _\n"
                               "  object: TLabel in _\n"
                               "  inherited: TBevel in _\n"
                               "  " +
                                   kLongName + ": TLabel in _\n"}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

TEST_F(FilerRoundTrip, AnEmptyFontNameAndAStyleOtherThanTheParentsReadBackAsWritten) {
  TForm form(nullptr);
  form.SetName("Form");
  form.Font()->SetName("Arial");
  form.Font()->SetStyle(FontStyleBit(fsBold));
  auto* label = new TLabel(&form);
  label->SetName("Label1");
  label->SetParent(&form);
  label->Font()->SetName("");
  label->Font()->SetStyle(0);

  std::unique_ptr<TComponent> again = CreateComponentFromText(WriteComponentText(&form));
  auto* read = dynamic_cast<TLabel*>(again->FindComponent("Label1"));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Font()->Name(), "");
  EXPECT_EQ(read->Font()->Style(), 0u);
  EXPECT_FALSE(read->ParentFont());
}

// --- forms whose constructor makes their own children ------------------------------------

const char* const kSelfReadingText =
    "object SelfReading: TSelfReadingForm\n"
    "  Caption = 'Self'\n"
    "  object Edit1: TEdit\n"
    "    Left = 10\n"
    "    TabOrder = 0\n"
    "  end\n"
    "  object Label1: TLabel\n"
    "    Caption = 'Name'\n"
    "  end\n"
    "end\n";

// Reads its description in its constructor and also makes one control in code, as forms
// with a designer's description and hand-made parts do.
class TSelfReadingForm : public TForm {
 public:
  explicit TSelfReadingForm(TComponent* AOwner) : TForm(AOwner) {
    ReadComponentText(kSelfReadingText, this);
    Made = new TButton(this);
    Made->SetName("Made");
    Made->SetParent(this);
  }
  TEdit* Edit1 = nullptr;
  TButton* Made = nullptr;
};

const TClassInfo& kSelfReadingFormClass = PublishClass<TSelfReadingForm, TForm>("TSelfReadingForm")
                                              .Field("Edit1", &TSelfReadingForm::Edit1);

TEST_F(FilerRoundTrip, AFormThatMakesItsOwnChildrenReadsItsWrittenDescription) {
  TSelfReadingForm form(nullptr);
  ExpectSameTreeAfterRoundTrips(&form);
}

TEST_F(FilerRoundTrip, TheDescriptionsValuesGoIntoTheChildrenTheConstructorMade) {
  TSelfReadingForm changed(nullptr);
  changed.Edit1->SetLeft(99);
  changed.Made->SetCaption("Press");
  const std::string text = WriteComponentText(&changed);

  std::unique_ptr<TComponent> again = CreateComponentFromText(text);
  auto* form = dynamic_cast<TSelfReadingForm*>(again.get());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->ComponentCount(), 3);
  EXPECT_EQ(form->Edit1->Left(), 99);
  EXPECT_EQ(form->Made->Caption(), "Press");
  EXPECT_EQ(form->Edit1, form->FindComponent("Edit1"));
}

struct ClashCase {
  const char* name;
  std::string children;  // objects read into a constructed TSelfReadingForm
  std::string message;
};

class FilerChildClash : public FilerRoundTrip, public ::testing::WithParamInterface<ClashCase> {};

// Only a child that was there before the read is read into, once, and only by an object of its
// own class; the rest are duplicates as before, and a failed read keeps the constructor's
// children and removes what it made.
TEST_P(FilerChildClash, IsADuplicateAndLeavesTheConstructorsChildren) {
  TSelfReadingForm form(nullptr);
  try {
    ReadComponentText("object SelfReading: TSelfReadingForm\n" + GetParam().children + "end\n",
                      &form);
    ADD_FAILURE() << "nothing raised";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message, GetParam().message);
  }
  EXPECT_EQ(form.ComponentCount(), 3);
  EXPECT_EQ(form.FindComponent("Edit1"), form.Edit1);
  EXPECT_EQ(form.Edit1->ComponentState() & (csLoading | csReading), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilerChildClash,
    ::testing::Values(
        ClashCase{"OtherClass", "  object Edit1: TLabel\n  end\n",
                  "Error reading Edit1 on line 2: A component named Edit1 already exists"},
        ClashCase{"Twice", "  object Edit1: TEdit\n  end\n  object Edit1: TEdit\n  end\n",
                  "Error reading Edit1 on line 4: A component named Edit1 already exists"},
        ClashCase{"MadeByTheReadTwice",
                  "  object New1: TEdit\n  end\n  object New1: TEdit\n  end\n",
                  "Error reading New1 on line 4: A component named New1 already exists"}),
    [](const ::testing::TestParamInfo<ClashCase>& info) { return std::string(info.param.name); });

// --- names the converters and the writer refuse -------------------------------------------

std::string ShortStr(const std::string& text) {
  return std::string(1, static_cast<char>(text.size())) + text;
}

// A binary description with name in one place; the letter says where: C class, N component,
// P property, I identifier value, S set element.
std::string WithNameAs(char place, const std::string& name) {
  const std::string end(2, '\0');
  switch (place) {
    case 'C':
      return "TPF0" + ShortStr(name) + ShortStr("F") + end;
    case 'N':
      return "TPF0" + ShortStr("TForm") + ShortStr(name) + end;
    case 'P':
      return "TPF0" + ShortStr("TForm") + ShortStr("F") + ShortStr(name) + "\x02\x01" + end;
    case 'I':
      return "TPF0" + ShortStr("TForm") + ShortStr("F") + ShortStr("P") + "\x07" + ShortStr(name) +
             end;
    default:
      return "TPF0" + ShortStr("TForm") + ShortStr("F") + ShortStr("P") + "\x0B" + ShortStr(name) +
             std::string(1, '\0') + end;
  }
}

struct NameCase {
  const char* label;
  std::string name;
  std::string valid_as;  // the places (letters of WithNameAs) where the text form reads it
};

class FilerNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(FilerNames, TheConverterRefusesANameTheTextFormWouldRefuseOrChange) {
  const NameCase& c = GetParam();
  // An empty set element is the end of the set: it cannot stand inside one.
  for (char place : std::string(c.name.empty() ? "CNPI" : "CNPIS")) {
    const std::string binary = WithNameAs(place, c.name);
    if (c.valid_as.find(place) != std::string::npos) {
      EXPECT_EQ(ObjectTextToBinary(ObjectBinaryToText(binary)), binary) << place;
    } else {
      EXPECT_THROW(ObjectBinaryToText(binary), EReadError) << place;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilerNames,
    ::testing::Values(NameCase{"Letter", "A", "CNPIS"}, NameCase{"Underscore", "_", "CNPIS"},
                      NameCase{"DigitsAfter", "a1_B2", "CNPIS"},
                      NameCase{"Longest", std::string(255, 'x'), "NPIS"},
                      // A class name is read where a byte from 0xF0 up is the flags byte.
                      NameCase{"LongestClass", std::string(239, 'x'), "CNPIS"},
                      NameCase{"ClassTooLong", std::string(240, 'x'), "NPIS"},
                      NameCase{"Path", "Font.Height", "PI"}, NameCase{"WordInPath", "End.X", "PI"},
                      NameCase{"Empty", "", "N"}, NameCase{"Hyphen", "A-B", ""},
                      NameCase{"Blank", "A B", ""}, NameCase{"LeadingDigit", "1A", ""},
                      NameCase{"ControlByteAfter", "Caption\x01", ""},
                      NameCase{"ControlByteBefore",
                               "\x01"
                               "Caption",
                               ""},
                      NameCase{"NulAfter", std::string("Name\0", 5), ""},
                      NameCase{"EightBit", "Caf\xE9", ""}, NameCase{"TwoDots", "A..B", ""},
                      NameCase{"DotAtTheEnd", "A.", ""}, NameCase{"DigitAfterDot", "A.1", ""},
                      NameCase{"WordEnd", "end", "CNIS"}, NameCase{"WordObject", "Object", "CNIS"},
                      NameCase{"WordInline", "INLINE", "CNIS"},
                      NameCase{"WordInherited", "inherited", "CNIS"},
                      NameCase{"ValueTrue", "True", "CNPS"}, NameCase{"ValueNil", "NIL", "CNPS"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// A child position is any integer value to the binary reader; the converter writes it as it
// stands, a negative one with its "-", and the text reader takes every 32-bit integer there.
TEST(FilerBitBtnKind, AKindWhoseValuesWereChangedAfterwardsIsStoredAsTheValues) {
  // A button's own properties are written before its Kind, so a Kind that still said bkCancel
  // would put the modal result back to mrCancel when read.
  struct KindCase {
    const char* what;
    std::string properties;  // after "Kind = bkCancel" or "Kind = bkOK"
    TBitBtnKind kind;
    TModalResult modal_result;
  };
  const KindCase cases[] = {
      {"the kind as it is", "Kind = bkCancel\n", bkCancel, mrCancel},
      {"another modal result", "Kind = bkCancel\nModalResult = 1\n", bkCustom, mrOk},
      {"Cancel taken back", "Kind = bkCancel\nCancel = False\n", bkCustom, mrCancel},
      {"Default taken back", "Kind = bkOK\nDefault = False\n", bkCustom, mrOk},
  };
  for (const KindCase& c : cases) {
    const std::string text =
        "object F: TForm\n  object B: TBitBtn\n" + c.properties + "  end\nend\n";
    std::unique_ptr<TComponent> root = CreateComponentFromText(text);
    auto* button = dynamic_cast<TBitBtn*>(root->FindComponent("B"));
    ASSERT_NE(button, nullptr) << c.what;
    EXPECT_EQ(button->Kind(), c.kind) << c.what;
    EXPECT_EQ(button->ModalResult(), c.modal_result) << c.what;
    ExpectSameTreeAfterRoundTrips(root.get());
    std::unique_ptr<TComponent> again = CreateComponentFromText(WriteComponentText(root.get()));
    auto* read_back = dynamic_cast<TBitBtn*>(again->FindComponent("B"));
    ASSERT_NE(read_back, nullptr) << c.what;
    EXPECT_EQ(read_back->Kind(), c.kind) << c.what;
    EXPECT_EQ(read_back->ModalResult(), c.modal_result) << c.what;
    EXPECT_EQ(read_back->Cancel(), button->Cancel()) << c.what;
    EXPECT_EQ(read_back->Default(), button->Default()) << c.what;
  }
}

TEST(FilerChildPositions, EveryIntegerTheConverterWritesReadsBack) {
  const auto with_position = [](std::string value) {
    return std::string("TPF0") + '\xF2' + value + '\x02' + "TT" + '\x01' + "A" + '\0' + '\0';
  };
  const std::string cases[] = {std::string("\x02\x05", 2),               // 5
                               std::string("\x02\xFF", 2),               // -1
                               std::string("\x03\x00\x80", 3),           // -32768
                               std::string("\x04\x70\xFF\x54\xE5", 5),   // -447414416
                               std::string("\x04\x00\x00\x00\x80", 5),   // the least 32-bit integer
                               std::string("\x04\xFF\xFF\xFF\x7F", 5)};  // the greatest
  for (const std::string& value : cases) {
    const std::string binary = with_position(value);
    const std::string text = ObjectBinaryToText(binary);
    std::string again;
    ASSERT_NO_THROW(again = ObjectTextToBinary(text)) << text;
    EXPECT_EQ(ObjectBinaryToText(again), text);
  }
  EXPECT_EQ(ObjectBinaryToText(with_position(std::string("\x04\x70\xFF\x54\xE5", 5))),
            "object A: TT [-447414416]\nend\n");
  // Past 32 bits, and a "-" without a number, are refused as before.
  EXPECT_THROW(ObjectTextToBinary("object A: TT [-2147483649]\nend\n"), EParserError);
  EXPECT_THROW(ObjectTextToBinary("object A: TT [2147483648]\nend\n"), EParserError);
  EXPECT_THROW(ObjectTextToBinary("object A: TT [-]\nend\n"), EParserError);
}

TEST(FilerNameErrors, NameTheBadNameAsTheTextFormQuotesIt) {
  struct {
    char place;
    std::string name;
    std::string message;
  } cases[] = {
      {'P', "Caption\x01", "'Caption'#1 is not a valid property name at byte 12"},
      {'P', "A-B", "'A-B' is not a valid property name at byte 12"},
      {'C', "", "'' is not a valid class name at byte 4"},
      {'N', "a b", "'a b' is not a valid component name at byte 10"},
      {'I', "nil", "'nil' is not a valid identifier at byte 15"},
      {'S', "fs.Bold", "'fs.Bold' is not a valid set element at byte 15"},
  };
  for (const auto& c : cases) {
    try {
      ObjectBinaryToText(WithNameAs(c.place, c.name));
      ADD_FAILURE() << c.message;
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message, c.message);
    }
  }
}

// Stores one integer under a property name chosen by the test.
class TOddData : public TComponent {
 public:
  using TComponent::TComponent;
  std::string DataName = "Data";
  void DefineProperties(TFiler& Filer) override {
    Filer.DefineProperty(
        DataName, [](TReader& Reader) { Reader.ReadInteger(); },
        [](TWriter& Writer) { Writer.WriteInteger(1); }, true);
  }
};
const TClassInfo& kOddDataClass = PublishClass<TOddData>("TOddData");

// A class whose name is too long to start an object.
class TLongNamed : public TComponent {
 public:
  using TComponent::TComponent;
};
const std::string kTooLongClassName(240, 'L');
const TClassInfo& kLongNamedClass = PublishClass<TLongNamed>(kTooLongClassName);

struct WriterCase {
  const char* name;
  // What goes on the form named Form; elsewhere is another form.
  std::function<void(TForm& form, TForm& elsewhere)> build;
  std::string message;
};

class FilerWriterRefuses : public FilerRoundTrip,
                           public ::testing::WithParamInterface<WriterCase> {};

TEST_P(FilerWriterRefuses, WhatWouldNotReadBackTheSame) {
  TForm elsewhere(nullptr);
  TForm form(nullptr);
  form.SetName("Form");
  GetParam().build(form, elsewhere);
  try {
    WriteComponentBinary(&form);
    ADD_FAILURE() << "nothing raised";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message, GetParam().message);
  }
}

template <class T>
T* Make(TForm& form, const std::string& name) {
  T* component = new T(&form);
  component->SetName(name);
  if constexpr (std::is_base_of_v<TControl, T>) component->SetParent(&form);
  return component;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilerWriterRefuses,
    ::testing::Values(
        WriterCase{"ComponentName", [](TForm& form, TForm&) { Make<TLabel>(form, "A-B"); },
                   "'A-B' is not a valid component name"},
        WriterCase{"ControlByteInAName",
                   [](TForm& form, TForm&) { Make<TLabel>(form, "Label1\x01"); },
                   "'Label1'#1 is not a valid component name"},
        WriterCase{"ClassName", [](TForm& form, TForm&) { Make<TLongNamed>(form, "Long"); },
                   "'" + kTooLongClassName + "' is not a valid class name"},
        WriterCase{"DefinedPropertyName",
                   [](TForm& form, TForm&) { Make<TOddData>(form, "Odd")->DataName = "End"; },
                   "'End' is not a valid property name"},
        WriterCase{"ReferenceThatReadsAsAValue",
                   [](TForm& form, TForm&) {
                     Make<TLabel>(form, "Label1")->FocusControl = Make<TEdit>(form, "nil");
                   },
                   "'nil' is not a valid identifier"},
        WriterCase{"ControlWithoutParent",
                   [](TForm& form, TForm&) { Make<TLabel>(form, "Loose")->SetParent(nullptr); },
                   "Control Loose has no parent on Form"},
        WriterCase{"ControlOnAnotherFormsContainer",
                   [](TForm& form, TForm& elsewhere) {
                     auto* box = new TWinControl(&elsewhere);
                     box->SetName("Box");
                     Make<TEdit>(form, "Stray")->SetParent(box);
                   },
                   "Stray sits in Box, which Form does not own"}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

}  // namespace

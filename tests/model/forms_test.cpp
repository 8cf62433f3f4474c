// Messages in form descriptions: the published properties, the stored bytes of "Items" for
// address and attachment lists, reading them back, and bad stored data.
#include <gtest/gtest.h>

#include <memory>

#include "classlib/filer.h"
#include "classlib/sysutils.h"
#include "classlib/typinfo.h"
#include "mail/model/kvmsg.h"
#include "model/printers.h"
#include "support/testsupport.h"

using namespace kvcl;

namespace {

// A form that holds one message, as the feedback window does.
class TTestForm : public TComponent {
 public:
  explicit TTestForm(TComponent* AOwner) : TComponent(AOwner) {}
  // Filled through the published Field entry when a component of this name is read; the tests
  // reach the restored message through it.
  TkvMessage* kvMessage1 = nullptr;
};

// Initialising this reference registers the class before the tests run, so that reading a form can
// create it by its published name. That name differs from the C++ one.
const TClassInfo& kTestFormClass =
    PublishClass<TTestForm>("TModelTestForm").Field("kvMessage1", &TTestForm::kvMessage1);

// ---- building binary form descriptions by hand ----

std::string ShortStr(const std::string& text) {
  // One length byte followed by the text, so "Bob" becomes 3, 'B', 'o', 'b'. The text may have at
  // most 255 characters: a size of 300 would wrap to 44 and the reader would lose its place.
  // LongStrValue is there for longer texts.
  return std::string(1, static_cast<char>(text.size())) + text;
}
std::string StrValue(const std::string& text) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of + here.
  std::string value = "\x06";
  value += ShortStr(text);
  return value;
}
// Tag 0x0C with a four-byte length, for texts that do not fit the single length byte of StrValue.
std::string LongStrValue(const std::string& text) {
  uint32_t length = static_cast<uint32_t>(text.size());
  std::string bytes = "\x0C";
  // The length is written with its lowest byte first: 300 is 0x12C, which gives 2C 01 00 00.
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((length >> (8 * i)) & 0xFF);
  return bytes + text;
}
// Holds -128 to 127; -1 is stored as the byte FF, which the negative encoding case relies on.
std::string Int8Value(int value) {
  return std::string("\x02") + static_cast<char>(value);
}
// Low byte first, then the high byte: 1 becomes 01 00 after the tag.
std::string Int16Value(int value) {
  return std::string("\x03") + static_cast<char>(value & 0xFF) + static_cast<char>(value >> 8);
}
std::string Int32Value(int value) {
  std::string bytes = "\x04";
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}
// Both constants are given an explicit length. Without it kListEnd would be empty, because a zero
// byte ends a C string. They also have to be defined before the case table below, which is built
// from them during static initialisation in the order of this file.
const std::string kListBegin("\x01", 1);
const std::string kListEnd("\x00", 1);

// A form description whose root is a TkvMessage with the given properties (name + value).
std::string MessageForm(const std::string& properties) {
  // The signature comes first, then the class name, the component name and the properties. Of the
  // two closing zero bytes the first ends the property list and the second the list of child
  // components.
  return "TPF0" + ShortStr("TkvMessage") + ShortStr("kvMessage1") + properties +
         std::string(2, '\0');
}
// A property name carries no tag of its own, only its length byte; the tag that follows belongs to
// the value.
std::string Property(const std::string& name, const std::string& value) {
  return ShortStr(name) + value;
}

// The bytes stored for the property called name: from after its name to the list end.
std::string StoredList(const std::string& form, const std::string& name) {
  // The length byte is part of the search, so "CC.Items" with its 8 does not match inside
  // "BCC.Items", where a 'B' stands before it.
  size_t at = form.find(ShortStr(name));
  if (at == std::string::npos) return "<missing>";
  // Skips the length byte and the name, which leaves start on the list-begin tag.
  size_t start = at + name.size() + 1;
  // The list ends at the first list-end tag that stands where a value tag is expected.
  size_t pos = start + 1;
  // Steps over whole values, so a zero inside a string or an integer is never taken for the list
  // end. A short string takes 2 bytes plus its length, an 8-bit integer takes 2.
  while (pos < form.size() && form[pos] != '\0') {
    const unsigned char tag = static_cast<unsigned char>(form[pos]);
    if (tag == 0x06)
      pos += 2 + static_cast<unsigned char>(form[pos + 1]);
    else if (tag == 0x02)
      pos += 2;
    else
      return "<unexpected tag>";
  }
  // The result includes the list-begin and the list-end tag, so it can be compared with a list
  // built from the helpers above.
  return form.substr(start, pos + 1 - start);
}

// ---- the round trip ----

class FormRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file must exist for as long as the test reads the form back, so its directory is a
    // member of the fixture and not a local.
    kvtest::WriteFile(dir_.File("report.txt"), "attached text\r\n");
    auto form = std::make_unique<TTestForm>(nullptr);
    // The form owns the message and destroys it at the end of SetUp; only the bytes in binary_
    // live on.
    auto* message = new TkvMessage(form.get());
    // The name has to equal the published field name, since that is how reading connects the
    // message with the field.
    message->SetName("kvMessage1");
    message->Sender()->Name = "Ann Smith";
    message->Sender()->Address = "ann@example.org";
    message->Subject = "Feedback";
    // Add takes the address first, while the stored list puts the name first; the byte checks
    // below depend on that swap.
    message->Recipients()->Add("bob@example.org", "Bob");
    message->Recipients()->Add("eve@example.org", "Eve");
    message->CC()->Add("carl@example.org", "Carl");
    message->Priority = ptHigh;
    message->Body()->Add("Hello");
    auto* item = new TkvAttItem;
    // Derives text/plain and Quoted-Printable from the extension, and these are the values that
    // end up in the form.
    item->SetFileName(dir_.File("report.txt"));
    // Deliberately different from the file's text, so the tests can tell whether the data came
    // from the form or from the file.
    item->Data->WriteString("not stored");
    message->Attachments()->Add(item);
    binary_ = WriteComponentBinary(form.get());
  }

  kvtest::TempDir dir_;
  std::string binary_;
};

TEST_F(FormRoundTrip, ItemsAreStoredAsTheListOfTheirStrings) {
  // Each address takes two strings and there is no count or separator between entries; the reader
  // has to pair them up by position.
  EXPECT_EQ(StoredList(binary_, "Recipients.Items"),
            kListBegin + StrValue("Bob") + StrValue("bob@example.org") + StrValue("Eve") +
                StrValue("eve@example.org") + kListEnd);
  EXPECT_EQ(StoredList(binary_, "CC.Items"),
            kListBegin + StrValue("Carl") + StrValue("carl@example.org") + kListEnd);
  // An attachment takes three values: file name, content type and the encoding as an integer, here
  // 2.
  EXPECT_EQ(StoredList(binary_, "Attachments.Items"),
            kListBegin + StrValue(dir_.File("report.txt")) + StrValue("text/plain") +
                Int8Value(teQuotedPrintable) + kListEnd);
  // An empty list leaves no entry at all.
  EXPECT_EQ(binary_.find("BCC.Items"), std::string::npos);
  // Name and value are searched for as one run of bytes, which also proves that they stand next to
  // each other.
  EXPECT_NE(binary_.find(ShortStr("Sender.Name") + StrValue("Ann Smith")), std::string::npos);
  EXPECT_NE(binary_.find(ShortStr("Sender.Address") + StrValue("ann@example.org")),
            std::string::npos);
  // Priority is stored by its identifier under tag 0x07, unlike the encoding of an attachment,
  // which is stored as a number.
  EXPECT_NE(binary_.find(ShortStr("Priority") + "\x07" + ShortStr("ptHigh")), std::string::npos);
  EXPECT_EQ(binary_.find("not stored"), std::string::npos);  // Data is not stored
}

TEST_F(FormRoundTrip, ReadingGivesTheSameMessageWithItsAttachmentData) {
  std::unique_ptr<TComponent> root = CreateComponentFromBinary(binary_);
  auto* form = dynamic_cast<TTestForm*>(root.get());
  ASSERT_NE(form, nullptr);
  TkvMessage* message = form->kvMessage1;
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->Sender()->Name, "Ann Smith");
  EXPECT_EQ(message->Sender()->Address, "ann@example.org");
  EXPECT_EQ(message->Subject, "Feedback");
  EXPECT_EQ(message->Body()->Text(), "Hello\r\n");
  EXPECT_EQ(message->Priority, ptHigh);
  ASSERT_EQ(message->Recipients()->Count(), 2);
  EXPECT_EQ(message->Recipients()->Items(0)->Name, "Bob");
  EXPECT_EQ(message->Recipients()->Items(0)->Address, "bob@example.org");
  EXPECT_EQ(message->Recipients()->Items(1)->Name, "Eve");
  EXPECT_EQ(message->Recipients()->Items(1)->Address, "eve@example.org");
  ASSERT_EQ(message->CC()->Count(), 1);
  EXPECT_EQ(message->CC()->Items(0)->Address, "carl@example.org");
  EXPECT_EQ(message->BCC()->Count(), 0);
  ASSERT_EQ(message->Attachments()->Count(), 1);
  TkvAttItem* item = message->Attachments()->Items(0);
  EXPECT_EQ(item->FileName, dir_.File("report.txt"));
  EXPECT_EQ(item->ContentType, "text/plain");
  EXPECT_EQ(item->TransferEncoding, teQuotedPrintable);
  EXPECT_EQ(item->Data->DataString(), "attached text\r\n");  // read from the file by Loaded
  // One attachment is enough to make the whole message multipart/mixed, whatever its body is.
  EXPECT_EQ(message->GetContentType(), "multipart/mixed");
}

TEST_F(FormRoundTrip, TheTextFormListsNameAndAddressAlternating) {
  // The text is made from the stored bytes, so it shows the same order of values as the binary
  // form. The message is a child of the form, hence the four blanks before its properties.
  const std::string text = ObjectBinaryToText(binary_);
  EXPECT_NE(text.find("    Recipients.Items = (\n"
                      "      'Bob'\n"
                      "      'bob@example.org'\n"
                      "      'Eve'\n"
                      "      'eve@example.org')\n"),
            std::string::npos)
      << text;
  // The encoding appears as a bare 2 without quotes, so that reading the text back gives an
  // integer and not a string.
  EXPECT_NE(text.find("    Attachments.Items = (\n"
                      "      '" +
                      dir_.File("report.txt") +
                      "'\n"
                      "      'text/plain'\n"
                      "      2)\n"),
            std::string::npos)
      << text;
  // The text form reads back to the same bytes.
  EXPECT_EQ(ObjectTextToBinary(text), binary_);
}

TEST(FormText, ReadsAMessageFromItsTextForm) {
  kvtest::TempDir dir;
  kvtest::WriteFile(dir.File("a.png"), "PNG");
  // The stored type and encoding are chosen to differ from what ".png" would derive, image/png
  // with Base64, so the checks show which of the two wins. Here the message itself is the root,
  // without a form around it.
  const std::string text =
      "object kvMessage1: TkvMessage\n"
      "  Attachments.Items = (\n"
      "    '" +
      dir.File("a.png") +
      "'\n"
      "    'image/x-stored'\n"
      "    0)\n"
      "  ContentType = 'TEXT/HTML'\n"
      "  Sender.Name = 'Ann'\n"
      "  Sender.Address = 'ann@example.org'\n"
      "  Recipients.Items = (\n"
      "    'Bob'\n"
      "    'bob@example.org')\n"
      "  ReturnReceipt = True\n"
      "end\n";
  std::unique_ptr<TComponent> root = CreateComponentFromText(text);
  auto* message = dynamic_cast<TkvMessage*>(root.get());
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(message->ReturnReceipt);
  EXPECT_EQ(message->Recipients()->Items(0)->Address, "bob@example.org");
  TkvAttItem* item = message->Attachments()->Items(0);
  // The stored type and encoding win over what the registry gives the name.
  EXPECT_EQ(item->ContentType, "image/x-stored");
  EXPECT_EQ(item->TransferEncoding, te7Bit);
  EXPECT_EQ(item->Data->DataString(), "PNG");
  // With an attachment the answer would be multipart/mixed; the message's own type can only be
  // seen once the attachment is gone.
  message->Attachments()->Clear();
  message->Body()->Add("x");
  EXPECT_EQ(message->GetContentType(), "text/html");  // stored lower-cased by its writer
}

// ---- reading Items directly from bytes ----

TEST(FormItems, LongStringsAndWiderIntegersAreAccepted) {
  TkvMessage message(nullptr);
  message.SetComponentState(csDesigning);  // no file is read at design time
  // 300 characters need the long string format and also exceed the limit of 255, so both the wider
  // tag and the cut are exercised at once.
  const std::string long_name(300, 'n'), long_address(300, 'a');
  // The object is filled in place. The second recipient follows the overlong texts to show that
  // the reader consumed them completely before cutting, and the encodings arrive as 16-bit and
  // 32-bit integers.
  ReadComponentBinary(
      MessageForm(Property("Recipients.Items", kListBegin + LongStrValue(long_name) +
                                                   LongStrValue(long_address) + LongStrValue("x") +
                                                   LongStrValue("x@example.org") + kListEnd) +
                  Property("CC.Items", kListBegin + kListEnd) +
                  Property("Attachments.Items", kListBegin + StrValue("") + StrValue("a/b") +
                                                    Int16Value(1) + StrValue("") + StrValue("c/d") +
                                                    Int32Value(2) + kListEnd)),
      &message);
  ASSERT_EQ(message.Recipients()->Count(), 2);
  EXPECT_EQ(message.Recipients()->Items(0)->Name, long_name.substr(0, 255));
  EXPECT_EQ(message.Recipients()->Items(0)->Address, long_address.substr(0, 255));
  EXPECT_EQ(message.Recipients()->Items(1)->Name, "x");
  // An empty list is valid input and leaves no entries.
  EXPECT_EQ(message.CC()->Count(), 0);
  ASSERT_EQ(message.Attachments()->Count(), 2);
  EXPECT_EQ(message.Attachments()->Items(0)->TransferEncoding, teBase64);
  EXPECT_EQ(message.Attachments()->Items(1)->TransferEncoding, teQuotedPrintable);
  EXPECT_EQ(message.Attachments()->Items(1)->ContentType, "c/d");
}

TEST(FormItems, AStoredFileNameIsCutTo255) {
  TkvMessage message(nullptr);
  message.SetComponentState(csDesigning);  // no file is read at design time
  // 251 + 4 + 45 = 300 characters, arranged so that the cut at 255 falls right behind ".txt". The
  // cut name would therefore derive text/plain, and the empty type checked below can only be the
  // stored one.
  const std::string name = std::string(251, 'f') + ".txt" + std::string(45, 'x');
  ReadComponentBinary(MessageForm(Property("Attachments.Items",
                                           kListBegin + LongStrValue(name) + StrValue("") +
                                               Int8Value(0) + StrValue("dir/notes.txt") +
                                               StrValue("text/plain") + Int8Value(2) + kListEnd)),
                      &message);
  // The second attachment proves that the reader was still in step after the overlong name.
  ASSERT_EQ(message.Attachments()->Count(), 2);
  EXPECT_EQ(message.Attachments()->Items(0)->FileName, name.substr(0, 255));
  EXPECT_EQ(message.Attachments()->Items(0)->ContentType, "");  // the stored one replaces it
}

// One malformed "Items" value, the property it is stored under, and how much of the list survives.
struct BadItemsCase {
  const char* Name;
  const char* Property;
  // A std::string and not a C string, because the values contain zero bytes, which a C string
  // would end at.
  std::string Value;
  int KeptCount;  // entries of that list left after the error
};
void PrintTo(const BadItemsCase& c, std::ostream* out) {
  *out << c.Name;
}

class BadItems : public ::testing::TestWithParam<BadItemsCase> {};

TEST_P(BadItems, RaiseTheFilerErrorAndKeepWhatWasRead) {
  const BadItemsCase& c = GetParam();
  TkvMessage message(nullptr);
  message.SetComponentState(csDesigning);  // keep Loaded from reading files
  // This entry has to go even when the new value is bad: the case without a list tag expects 0
  // recipients, so the list is emptied before the tag is checked.
  message.Recipients()->Add("old@example.org", "Old");
  try {
    ReadComponentBinary(MessageForm(Property(c.Property, c.Value)), &message);
    FAIL() << "no error";
  } catch (const EReadError& error) {  // the filer's error for bad values
    EXPECT_NE(std::string(error.what()).find("Invalid property value"), std::string::npos)
        << error.what();
  }
  const int count = std::string(c.Property) == "Recipients.Items" ? message.Recipients()->Count()
                                                                  : message.Attachments()->Count();
  EXPECT_EQ(count, c.KeptCount);
  // The count alone could be right with the old entry still in place, so the address is compared
  // as well.
  if (std::string(c.Property) == "Recipients.Items" && c.KeptCount > 0) {
    EXPECT_EQ(message.Recipients()->Items(0)->Address, "bob@example.org");
  }
}

// An entry counts only when all its values were read. In AddressIsAList "Eve" is read, but her
// address is a list, so only Bob's complete pair is kept. The encodings 3 and -1 lie just outside
// the valid range of 0 to 2, and since the bad entry is the first one, nothing is kept.
const BadItemsCase kBadItemsCases[] = {
    {"NameIsAnInteger", "Recipients.Items",
     kListBegin + StrValue("Bob") + StrValue("bob@example.org") + Int8Value(5) + StrValue("x") +
         kListEnd,
     1},
    {"AddressIsAList", "Recipients.Items",
     kListBegin + StrValue("Bob") + StrValue("bob@example.org") + StrValue("Eve") + kListBegin +
         kListEnd + kListEnd,
     1},
    {"NoListTag", "Recipients.Items", StrValue("Bob") + StrValue("bob@example.org"), 0},
    {"EncodingIsAString", "Attachments.Items",
     kListBegin + StrValue("a.png") + StrValue("image/png") + Int8Value(1) + StrValue("b.png") +
         StrValue("image/png") + StrValue("1") + kListEnd,
     1},
    {"EncodingOutOfRange", "Attachments.Items",
     kListBegin + StrValue("a.png") + StrValue("image/png") + Int8Value(3) + kListEnd, 0},
    {"NegativeEncoding", "Attachments.Items",
     kListBegin + StrValue("a.png") + StrValue("image/png") + Int8Value(-1) + kListEnd, 0},
    {"AttachmentsWithoutListTag", "Attachments.Items", Int8Value(0), 0},
};

// The lambda makes the case names part of the test names, so they must be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BadItems, ::testing::ValuesIn(kBadItemsCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(FormItems, TruncatedDataRaisesAndKeepsWhatWasRead) {
  TkvMessage message(nullptr);
  const std::string form =
      MessageForm(Property("Recipients.Items", kListBegin + StrValue("Bob") +
                                                   StrValue("bob@example.org") + StrValue("Eve")));
  // Cut right after the third string: the reader runs out of data.
  const std::string truncated = form.substr(0, form.size() - 2);
  EXPECT_THROW(ReadComponentBinary(truncated, &message), EReadError);
  // Eve's name was read, but without an address she is not added.
  ASSERT_EQ(message.Recipients()->Count(), 1);
  EXPECT_EQ(message.Recipients()->Items(0)->Name, "Bob");
}

TEST(FormLoaded, AMissingAttachmentFileFailsTheFormWithTheFileName) {
  kvtest::TempDir dir;
  const std::string missing = dir.File("missing.txt");
  // The content type and encoding are valid, so the missing file is the only thing that can fail.
  const std::string form = MessageForm(
      Property("Attachments.Items",
               kListBegin + StrValue(missing) + StrValue("text/plain") + Int8Value(2) + kListEnd));
  try {
    // The component is not in design state here, so loading opens the attachment's file, and the
    // error leaves through this call.
    CreateComponentFromBinary(form);
    FAIL() << "no error";
  } catch (const EFOpenError& error) {
    EXPECT_NE(std::string(error.what()).find("Cannot open file \"" + missing + "\""),
              std::string::npos)
        << error.what();
  }
}

}  // namespace

// The message components: defaults, the content-type rule, validation, clearing, assignment,
// attachment copies, temporary files and the reading of attachment files after loading.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "classlib/filer.h"
#include "classlib/sysutils.h"
#include "common/exceptions.h"
#include "mail/model/kvmsg.h"
#include "model/printers.h"
#include "support/testsupport.h"

using namespace kvcl;

namespace {

// Exercises mail messages and news articles as components: what a new one holds, how its content
// type is worked out, and what validating, clearing, assigning and loading do to it. AddAttachment
// and FillMessage build the objects under test. Much rests on the content type being both computed
// and stored: GetContentType works it out from encoding, body and attachments and keeps the
// result, which can show again once the attachments are gone. Tests that want to see the stored
// value therefore need a body and no attachments.
TkvAttItem* AddAttachment(TkvCustomMessage& message, const std::string& file_name,
                          const std::string& content_type = "") {
  auto* item = new TkvAttItem;
  item->FileName = file_name;
  item->ContentType = content_type;
  // From here the message's list holds the item and nothing in the tests deletes it. The returned
  // pointer is only for filling it further.
  message.Attachments()->Add(item);
  return item;
}

TEST(Message, Defaults) {
  TkvMessage message(nullptr);
  EXPECT_EQ(message.GetContentType(), "text/plain");
  EXPECT_EQ(message.Encoding, meMIME);
  EXPECT_EQ(message.CharSet, csUSASCII);
  EXPECT_EQ(message.Priority, ptNormal);
  EXPECT_FALSE(message.ReturnReceipt);
  EXPECT_EQ(message.Subject, "");
  EXPECT_EQ(message.Sender()->Address, "");
  EXPECT_EQ(message.Body()->Count(), 0);
  EXPECT_EQ(message.Headers()->Count(), 0);
  EXPECT_EQ(message.Attachments()->Count(), 0);
  EXPECT_EQ(message.Recipients()->Count() + message.CC()->Count() + message.BCC()->Count(), 0);
  EXPECT_EQ(message.TempFiles()->Count(), 0);
  // Each of the three enums takes one byte. The two checks below fix numeric values as well, so
  // reordering the enumerators fails here.
  EXPECT_EQ(sizeof(TMsgEncoding) + sizeof(TCharSet) + sizeof(TPriority), 3u);
  EXPECT_EQ(csISO2022jp, 2);
  EXPECT_EQ(ptHigh, 2);
}

TEST(Message, CharSetsHaveTheirMimeNamesAndUtf8ComesLast) {
  EXPECT_EQ(csUTF8, 3);  // after the older three, so stored forms keep their values
  const std::pair<TCharSet, const char*> names[] = {{csUSASCII, "us-ascii"},
                                                    {csISO8859, "iso-8859-1"},
                                                    {csISO2022jp, "iso-2022-jp"},
                                                    {csUTF8, "utf-8"}};
  for (const auto& [charset, name] : names) {
    EXPECT_STREQ(CharSetMimeName(charset), name);
    TCharSet parsed = csUSASCII;
    // The upper-case name shows that letter case does not matter when a charset is looked up.
    EXPECT_TRUE(CharSetFromMimeName(UpperCase(name), parsed)) << name;
    EXPECT_EQ(parsed, charset) << name;
  }
  TCharSet parsed = csUSASCII;
  EXPECT_TRUE(CharSetFromMimeName("UTF8", parsed));
  EXPECT_EQ(parsed, csUTF8);
  // Starts from a value other than the default, so the last check can tell that a failed lookup
  // leaves the caller's variable alone.
  parsed = csISO8859;
  EXPECT_FALSE(CharSetFromMimeName("koi8-r", parsed));
  EXPECT_EQ(parsed, csISO8859);
}

TEST(Message, AUtf8CharSetIsStoredAndReadByName) {
  TkvMessage message(nullptr);
  message.SetName("kvMessage1");
  message.CharSet = csUTF8;
  const std::string text = WriteComponentText(&message);
  // The text form holds the enumerator's name, not its number 3.
  EXPECT_NE(text.find("CharSet = csUTF8"), std::string::npos) << text;
  std::unique_ptr<TComponent> root = CreateComponentFromText(text);
  // A borrowed view of the object that root owns. The assertion below ends the test before a null
  // pointer could be used.
  auto* read = dynamic_cast<TkvMessage*>(root.get());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->CharSet, csUTF8);
}

TEST(Message, IsOwnedByItsOwner) {
  TComponent form(nullptr);
  // There is no delete because the form, as owner, is left to free the message. The lookup by name
  // works only after SetName.
  auto* message = new TkvMessage(&form);
  message->SetName("kvMessage1");
  EXPECT_EQ(form.FindComponent("kvMessage1"), message);
}

// One row of the content-type rule: the state to build and the type expected from it.
struct ContentTypeCase {
  const char* Name;
  std::vector<std::pair<std::string, std::string>> Attachments;  // file name, content type
  bool Body;
  TMsgEncoding Encoding;
  const char* StoredType;  // set through SetContentType first, or nullptr
  const char* Expected;
};
void PrintTo(const ContentTypeCase& c, std::ostream* out) {
  *out << c.Name;
}

class ContentTypeRule : public ::testing::TestWithParam<ContentTypeCase> {};

TEST_P(ContentTypeRule, Computes) {
  const ContentTypeCase& c = GetParam();
  TkvMessage message(nullptr);
  // The stored type goes in before attachments and body, so a row shows whether those override it.
  if (c.StoredType != nullptr) message.SetContentType(c.StoredType);
  for (const auto& [file_name, content_type] : c.Attachments)
    AddAttachment(message, file_name, content_type);
  if (c.Body) message.Body()->Add("Hello");
  message.Encoding = c.Encoding;
  // Both ways of reading must agree. GetContentType goes first, and it stores what it computes.
  EXPECT_EQ(message.GetContentType(), c.Expected);
  EXPECT_EQ(message.ContentType(), c.Expected);
}

// UU encoding gives an empty type. With MIME, attachments whose names all begin with "_alt." give
// multipart/alternative, body or not. A single attachment without a body gives its own type,
// except that _htmbody.htm and _rtfbody.rtf force text/html and text/rtf. Other mixtures give
// multipart/mixed. With no attachments, a body brings out the stored type, and without a body the
// result is text/plain. Only the part after the last slash or backslash counts, in any letter
// case, so "/_alt.d/file.txt" is an ordinary file.
const ContentTypeCase kContentTypeCases[] = {
    {"NewMessage", {}, false, meMIME, nullptr, "text/plain"},
    {"BodyOnly", {}, true, meMIME, nullptr, "text/plain"},
    {"BodyAndOneAttachment",
     {{"/tmp/a.png", "image/png"}},
     true,
     meMIME,
     nullptr,
     "multipart/mixed"},
    {"OneAttachmentNoBody", {{"/tmp/a.png", "image/png"}}, false, meMIME, nullptr, "image/png"},
    {"TwoAttachmentsNoBody",
     {{"a.png", "image/png"}, {"b.txt", "text/plain"}},
     false,
     meMIME,
     nullptr,
     "multipart/mixed"},
    {"HtmlBodyInCapitalsBehindAPath",
     {{"C:\\Temp\\_HTMBODY.HTM", "text/html"}},
     false,
     meMIME,
     nullptr,
     "text/html"},
    {"HtmlBodyBehindAUnixPath",
     {{"/tmp/x/_htmbody.htm", "application/x-any"}},
     false,
     meMIME,
     nullptr,
     "text/html"},
    {"RtfBody", {{"_rtfbody.rtf", "application/x-any"}}, false, meMIME, nullptr, "text/rtf"},
    {"HtmlBodyWithATextBody",
     {{"_htmbody.htm", "text/html"}},
     true,
     meMIME,
     nullptr,
     "multipart/mixed"},
    {"AlternativesNoBody",
     {{"/tmp/_alt.txt", "text/plain"}, {"C:\\X\\_ALT.HTM", "text/html"}},
     false,
     meMIME,
     nullptr,
     "multipart/alternative"},
    {"AlternativesWithBody",
     {{"_alt.txt", "text/plain"}, {"_ALT.htm", "text/html"}},
     true,
     meMIME,
     nullptr,
     "multipart/alternative"},
    {"OneAlternative",
     {{"_alt.txt", "text/plain"}},
     false,
     meMIME,
     nullptr,
     "multipart/alternative"},
    {"AlternativeAndOtherNoBody",
     {{"_alt.txt", "text/plain"}, {"other.htm", "text/html"}},
     false,
     meMIME,
     nullptr,
     "multipart/mixed"},
    {"AlternativeAndOtherWithBody",
     {{"_alt.txt", "text/plain"}, {"other.htm", "text/html"}},
     true,
     meMIME,
     nullptr,
     "multipart/mixed"},
    {"AltDirectoryIsNotAName",
     {{"/_alt.d/file.txt", "text/plain"}},
     false,
     meMIME,
     nullptr,
     "text/plain"},
    {"UUEncoding", {{"a.png", "image/png"}}, true, meUU, nullptr, ""},
    {"UUEncodingEmpty", {}, false, meUU, nullptr, ""},
    {"StoredTypeInCapitalsWithBody", {}, true, meMIME, "TEXT/HTML", "text/html"},
    {"StoredTypeIgnoredWithoutBody", {}, false, meMIME, "TEXT/HTML", "text/plain"},
    {"StoredTypeIgnoredWithAttachment",
     {{"a.png", "image/png"}},
     true,
     meMIME,
     "text/html",
     "multipart/mixed"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ContentTypeRule, ::testing::ValuesIn(kContentTypeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Message, SetContentTypeStoresLowerCaseCutTo255) {
  TkvMessage message(nullptr);
  // Without a body the stored type would be ignored and the result would be text/plain.
  message.Body()->Add("x");
  message.SetContentType("Text/X-" + std::string(300, 'Q'));
  // The prefix "text/x-" has 7 characters, so 248 of the 300 letters fit into 255.
  EXPECT_EQ(message.GetContentType(), "text/x-" + std::string(248, 'q'));
}

TEST(Message, TheComputedTypeIsStored) {
  TkvMessage message(nullptr);
  message.Body()->Add("x");
  AddAttachment(message, "a.png", "image/png");
  // This call is not a plain read: it replaces the stored type, and clearing the attachments does
  // not bring the old one back.
  EXPECT_EQ(message.GetContentType(), "multipart/mixed");
  message.Attachments()->Clear();
  // With a body and no attachments the stored value (the last one computed) stands.
  EXPECT_EQ(message.GetContentType(), "multipart/mixed");
}

// A template, so that Validate is called on the concrete message or article type. FAIL returns
// from this helper only, so the calling test goes on with its next step. An exception of another
// type is not caught here and fails the test.
template <class Message>
void ExpectMessageError(Message& message, const char* text) {
  try {
    message.Validate();
    FAIL() << "no error, expected " << text;
  } catch (const EMessageError& error) {
    EXPECT_STREQ(error.what(), text);
  }
}

TEST(Validate, MessageNeedsASenderFirst) {
  TkvMessage message(nullptr);
  // A name alone does not make a sender; the address is what counts.
  message.Sender()->Name = "Ann";
  ExpectMessageError(message, "The address of sender is required");
  // Adding a recipient does not change the error, because the sender is checked first.
  message.Recipients()->Add("bob@example.org", "");
  ExpectMessageError(message, "The address of sender is required");
}

TEST(Validate, MessageNeedsOneRecipientAddress) {
  TkvMessage message(nullptr);
  message.Sender()->Address = "ann@example.org";
  ExpectMessageError(message, "At least one Recipient, CC or BCC must be entered");
  // Three entries in three lists, yet none has an address, so they count as no recipient at all.
  message.Recipients()->Add("", "Bob");
  message.CC()->Add("", "Carl");
  message.BCC()->Add("", "");
  ExpectMessageError(message, "At least one Recipient, CC or BCC must be entered");
  EXPECT_EQ(message.Recipients()->Count(), 1);  // nothing changed
}

TEST(Validate, AnyListWithAnAddressPasses) {
  for (int which = 0; which < 3; ++which) {
    TkvMessage message(nullptr);
    message.Sender()->Address = "ann@example.org";
    TkvAddressList* lists[] = {message.Recipients(), message.CC(), message.BCC()};
    // The first entry has only a name, so Validate must look past it to the second one. The other
    // two lists stay empty, which shows that one list is enough.
    lists[which]->Add("", "Nobody");
    lists[which]->Add("dan@example.org", "");
    EXPECT_NO_THROW(message.Validate()) << which;
  }
}

TEST(Validate, ArticleNeedsSenderNewsgroupsAndSubjectInThatOrder) {
  TkvArticle article(nullptr);
  ExpectMessageError(article, "The address of sender is required");
  // Each step supplies only the field that was just missing, so the next message reveals which
  // check follows.
  article.Sender()->Address = "ann@example.org";
  article.Subject = "";
  ExpectMessageError(article, "Newsgroup header is required");
  article.NewsGroups = "comp.lang.misc";
  ExpectMessageError(article, "Subject header is required");
  article.Subject = "Hello";
  EXPECT_NO_THROW(article.Validate());
}

TEST(Clear, EmptiesTheMessageButKeepsPriorityAndReturnReceipt) {
  TkvMessage message(nullptr);
  message.Sender()->Name = "Ann";
  message.Sender()->Address = "ann@example.org";
  message.Subject = "Hi";
  message.Encoding = meUU;
  message.CharSet = csISO8859;
  message.Headers()->Add("X-A: 1");
  message.Body()->Add("text");
  AddAttachment(message, "a.png", "image/png");
  message.Recipients()->Add("bob@example.org", "Bob");
  message.CC()->Add("carl@example.org", "");
  message.BCC()->Add("dan@example.org", "");
  // Both values differ from the defaults; otherwise being kept and being reset would look the
  // same.
  message.Priority = ptHigh;
  message.ReturnReceipt = true;
  message.SetContentType("text/html");
  message.Clear();
  EXPECT_EQ(message.Sender()->Name, "");
  EXPECT_EQ(message.Sender()->Address, "");
  EXPECT_EQ(message.Subject, "");
  EXPECT_EQ(message.Encoding, meMIME);
  EXPECT_EQ(message.CharSet, csUSASCII);
  EXPECT_EQ(message.Headers()->Count(), 0);
  EXPECT_EQ(message.Body()->Count(), 0);
  EXPECT_EQ(message.Attachments()->Count(), 0);
  EXPECT_EQ(message.Recipients()->Count() + message.CC()->Count() + message.BCC()->Count(), 0);
  EXPECT_EQ(message.Priority, ptHigh);
  EXPECT_TRUE(message.ReturnReceipt);
  // A body is needed to see the stored type: without one the answer is text/plain whatever is
  // stored.
  message.Body()->Add("again");
  EXPECT_EQ(message.GetContentType(), "text/plain");  // the stored type was emptied
}

TEST(Clear, ArticleKeepsMessageIdAndPath) {
  TkvArticle article(nullptr);
  article.NewsGroups = "comp.lang.misc";
  article.Subject = "s";
  article.Clear();
  EXPECT_EQ(article.NewsGroups, "");
  EXPECT_EQ(article.Subject, "");
  EXPECT_EQ(article.MessageID(), "");
  EXPECT_EQ(article.Path(), "");
}

// Takes the base class, so it serves messages and articles alike and sets only what both have.
// Recipients and newsgroups are left to the caller. A body together with one attachment makes the
// computed type multipart/mixed, although the attachment itself is image/png.
void FillMessage(TkvCustomMessage& message) {
  message.Sender()->Name = "Ann";
  message.Sender()->Address = "ann@example.org";
  message.Subject = "Report";
  message.Encoding = meMIME;
  message.CharSet = csISO8859;
  message.Headers()->Add("X-Extra: yes");
  message.Body()->Add("line 1");
  TkvAttItem* item = AddAttachment(message, "a.png", "image/png");
  item->Data->WriteString("PNG");
  message.Tag = 42;
}

TEST(Assign, MessageFromMessageCopiesEverythingAndSharesNothing) {
  TkvMessage source(nullptr), target(nullptr);
  FillMessage(source);
  source.Recipients()->Add("bob@example.org", "Bob");
  source.Recipients()->Add("eve@example.org", "Eve");
  source.CC()->Add("carl@example.org", "Carl");
  source.BCC()->Add("dan@example.org", "");
  source.Priority = ptLow;
  source.ReturnReceipt = true;
  // This entry must be gone afterwards. The count of 2 further down proves that Assign replaces
  // the list instead of adding to it, which would give 3.
  target.Recipients()->Add("old@example.org", "Old");
  target.Assign(&source);

  EXPECT_EQ(target.Sender()->Name, "Ann");
  EXPECT_EQ(target.Sender()->Address, "ann@example.org");
  EXPECT_EQ(target.Subject, "Report");
  EXPECT_EQ(target.CharSet, csISO8859);
  // Text ends every line with CR LF, the last one included.
  EXPECT_EQ(target.Headers()->Text(), "X-Extra: yes\r\n");
  EXPECT_EQ(target.Body()->Text(), "line 1\r\n");
  // An assertion, not an expectation, because the next line reads item 0.
  ASSERT_EQ(target.Attachments()->Count(), 1);
  EXPECT_EQ(target.Attachments()->Items(0)->Data->DataString(), "PNG");
  EXPECT_EQ(target.Tag, 42);
  EXPECT_EQ(target.Priority, ptLow);
  EXPECT_TRUE(target.ReturnReceipt);
  ASSERT_EQ(target.Recipients()->Count(), 2);
  EXPECT_EQ(target.Recipients()->Items(1)->Address, "eve@example.org");
  EXPECT_EQ(target.CC()->Items(0)->Name, "Carl");
  EXPECT_EQ(target.BCC()->Items(0)->Address, "dan@example.org");
  EXPECT_EQ(target.GetContentType(), "multipart/mixed");

  // No object is shared: the owned parts stay separate, and so do the list entries.
  EXPECT_NE(target.Sender(), source.Sender());
  EXPECT_NE(target.Attachments()->Items(0), source.Attachments()->Items(0));
  for (auto pair : {std::pair{target.Recipients(), source.Recipients()},
                    std::pair{target.CC(), source.CC()}, std::pair{target.BCC(), source.BCC()}})
    for (int i = 0; i < pair.first->Count(); ++i)
      EXPECT_NE(pair.first->Items(i), pair.second->Items(i));
  // Changing the copy and then reading the source catches shared data that a comparison of
  // pointers could miss, such as one buffer behind two items.
  target.Recipients()->Items(0)->Address = "x@example.org";
  target.Attachments()->Items(0)->Data->WriteString("!");
  EXPECT_EQ(source.Recipients()->Items(0)->Address, "bob@example.org");
  EXPECT_EQ(source.Attachments()->Items(0)->Data->DataString(), "PNG");
}

TEST(Assign, TheStoredTypeIsTheSourcesComputedOne) {
  TkvMessage source(nullptr), target(nullptr);
  source.Body()->Add("x");
  source.SetContentType("text/html");
  target.Assign(&source);
  // The body is replaced after the copy, so text/html can only come from the type that Assign
  // stored in the target.
  target.Body()->Clear();
  target.Body()->Add("y");
  EXPECT_EQ(target.GetContentType(), "text/html");
}

TEST(Assign, MessageFromArticleKeepsTheRecipients) {
  TkvArticle article(nullptr);
  FillMessage(article);
  article.NewsGroups = "comp.lang.misc";
  TkvMessage message(nullptr);
  // Assigning from an article copies the part that both classes share. Recipients and priority lie
  // outside it and must keep the target's values.
  message.Recipients()->Add("bob@example.org", "Bob");
  message.Priority = ptHigh;
  message.Assign(&article);
  EXPECT_EQ(message.Subject, "Report");
  EXPECT_EQ(message.Headers()->Text(), "X-Extra: yes\r\n");
  EXPECT_EQ(message.Recipients()->Count(), 1);
  EXPECT_EQ(message.Priority, ptHigh);
}

TEST(Assign, ArticleFromArticleAndFromMessage) {
  TkvArticle source(nullptr), target(nullptr);
  FillMessage(source);
  source.NewsGroups = "comp.lang.misc";
  target.Assign(&source);
  EXPECT_EQ(target.NewsGroups, "comp.lang.misc");
  EXPECT_EQ(target.Sender()->Address, "ann@example.org");

  // The article still has its newsgroups from the first Assign, so the last check shows they are
  // neither emptied nor replaced.
  TkvMessage message(nullptr);
  FillMessage(message);
  message.Subject = "From a message";
  target.Assign(&message);
  EXPECT_EQ(target.Subject, "From a message");
  EXPECT_EQ(target.NewsGroups, "comp.lang.misc");  // a message has none to copy
}

TEST(Assign, FromAnotherClassRaisesAndChangesNothing) {
  TkvMessage message(nullptr);
  message.Subject = "Keep";
  message.Recipients()->Add("bob@example.org", "");
  TkvMailAddress address;
  EXPECT_THROW(message.Assign(&address), EConvertError);
  // A plain component is refused as well, although a message is itself a component: the source has
  // to be a message or an article.
  TComponent component(nullptr);
  EXPECT_THROW(message.Assign(&component), EConvertError);
  // The class of the source must be checked before anything is cleared or copied, or a refused
  // Assign would leave a half-changed message.
  EXPECT_EQ(message.Subject, "Keep");
  EXPECT_EQ(message.Recipients()->Count(), 1);
  TkvArticle article(nullptr);
  EXPECT_THROW(article.Assign(&address), EConvertError);
}

TEST(Assign, FromItselfKeepsEverything) {
  TkvMessage message(nullptr);
  FillMessage(message);
  message.Recipients()->Add("bob@example.org", "");
  // Emptying the target before copying would lose everything here, because source and target are
  // the same object.
  message.Assign(&message);
  EXPECT_EQ(message.Recipients()->Count(), 1);
  EXPECT_EQ(message.Attachments()->Count(), 1);
  EXPECT_EQ(message.Body()->Count(), 1);
}

TEST(PropertyWriters, CopyIntoTheOwnedObjects) {
  TkvMessage message(nullptr);
  // One list on the stack feeds all three writers. That works because each copies the entries and
  // the list remains the test's own.
  TkvAddressList list;
  list.Add("bob@example.org", "Bob");
  message.SetRecipients(&list);
  message.SetCC(&list);
  message.SetBCC(&list);
  EXPECT_NE(message.Recipients()->Items(0), list.Items(0));
  EXPECT_EQ(message.CC()->Items(0)->Address, "bob@example.org");
  EXPECT_EQ(message.BCC()->Count(), 1);
  TStringList lines{"a", "b"};
  message.SetBody(&lines);
  message.SetHeaders(&lines);
  EXPECT_EQ(message.Body()->Text(), "a\r\nb\r\n");
  EXPECT_EQ(message.Headers()->Count(), 2);
}

TEST(SetAttachments, AtRunTimeCopiesWholeItems) {
  TkvMessage message(nullptr);
  message.Body()->Add("x");
  TkvAttList list;
  auto* item = new TkvAttItem;
  // The extension says text but the type says image, so the checks below can tell a copied type
  // from one derived from the name.
  item->FileName = "picture.txt";
  item->ContentType = "image/png";
  item->TransferEncoding = teBase64;
  item->Data->WriteString("bytes");
  list.Add(item);
  // This attachment must be replaced, not joined, so the count below is 1.
  AddAttachment(message, "old.png");
  message.SetAttachments(&list);
  ASSERT_EQ(message.Attachments()->Count(), 1);
  TkvAttItem* copy = message.Attachments()->Items(0);
  EXPECT_NE(copy, item);
  EXPECT_EQ(copy->FileName, "picture.txt");
  EXPECT_EQ(copy->ContentType, "image/png");
  EXPECT_EQ(copy->TransferEncoding, teBase64);
  EXPECT_EQ(copy->Data->DataString(), "bytes");
  // With the attachments gone and a body present, GetContentType falls back on the stored type and
  // so shows what SetAttachments left there.
  message.Attachments()->Clear();
  EXPECT_EQ(message.GetContentType(), "multipart/mixed");  // the stored type set by the writer
}

TEST(SetAttachments, AtDesignTimeDerivesFromTheNameAndCopiesNoData) {
  TkvMessage message(nullptr);
  // The design-time flag is what sets this test apart from the one above: file name, type and
  // encoding still come across, but the 5 bytes of data do not.
  message.SetComponentState(csDesigning);
  TkvAttList list;
  auto* item = new TkvAttItem;
  item->FileName = "notes.txt";
  item->ContentType = "image/png";
  item->TransferEncoding = te7Bit;
  item->Data->WriteString("bytes");
  list.Add(item);
  message.SetAttachments(&list);
  TkvAttItem* copy = message.Attachments()->Items(0);
  EXPECT_EQ(copy->FileName, "notes.txt");
  EXPECT_EQ(copy->ContentType, "image/png");
  EXPECT_EQ(copy->TransferEncoding, te7Bit);
  EXPECT_EQ(copy->Data->Size(), 0);
}

TEST(SetAttachments, AnEmptyListGivesTextPlainAndItselfKeepsItsItems) {
  TkvMessage message(nullptr);
  message.Body()->Add("x");
  AddAttachment(message, "a.png", "image/png");
  // The list is handed to its own writer, so clearing it before copying would lose the item.
  message.SetAttachments(message.Attachments());
  EXPECT_EQ(message.Attachments()->Count(), 1);
  TkvAttList empty;
  message.SetAttachments(&empty);
  EXPECT_EQ(message.Attachments()->Count(), 0);
  // Empties the stored type so that an earlier one cannot show through in the final check.
  message.SetContentType("");
  message.SetAttachments(&empty);
  EXPECT_EQ(message.GetContentType(), "text/plain");
}

TEST(Lifecycle, TempFilesAreDeletedWithTheMessage) {
  kvtest::TempDir dir;
  kvtest::WriteFile(dir.File("one"), "1");
  kvtest::WriteFile(dir.File("two"), "2");
  {
    // The inner scope destroys the article while the directory still exists. The missing file
    // stands between the two real ones, so the deletion of "two" proves that a failure does not
    // end the loop.
    TkvArticle article(nullptr);
    article.TempFiles()->Add(dir.File("one"));
    article.TempFiles()->Add(dir.File("missing"));  // a failure to delete is ignored
    article.TempFiles()->Add(dir.File("two"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("one")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("two")));
}

TEST(Loaded, ReadsEachAttachmentsFile) {
  kvtest::TempDir dir;
  // The length is given because the data begins with a zero byte; built from a plain C string it
  // would be empty. The byte FF must also come through unchanged.
  kvtest::WriteFile(dir.File("a.bin"), std::string("\x00\x01\xFF", 3));
  kvtest::WriteFile(dir.File("b.txt"), "text");
  TkvMessage message(nullptr);
  AddAttachment(message, dir.File("a.bin"));
  AddAttachment(message, dir.File("b.txt"));
  // Called by hand in place of the component loader. The file names must already be in the list,
  // since they tell it what to read into each item's Data.
  message.Loaded();
  EXPECT_EQ(message.Attachments()->Items(0)->Data->DataString(), std::string("\x00\x01\xFF", 3));
  EXPECT_EQ(message.Attachments()->Items(1)->Data->DataString(), "text");
}

TEST(Loaded, AMissingFileRaisesTheFileOpenErrorWithItsName) {
  kvtest::TempDir dir;
  TkvMessage message(nullptr);
  AddAttachment(message, dir.File("gone.txt"));
  try {
    message.Loaded();
    FAIL() << "no error";
  } catch (const EFOpenError& error) {
    // Searches for the start of the message instead of comparing all of it, so further text around
    // the quoted file name is allowed.
    EXPECT_NE(std::string(error.what()).find("Cannot open file \"" + dir.File("gone.txt") + "\""),
              std::string::npos)
        << error.what();
  }
}

TEST(Loaded, AtDesignTimeReadsNothing) {
  kvtest::TempDir dir;
  TkvMessage message(nullptr);
  message.SetComponentState(csDesigning);
  // The same kind of missing file raises an error at run time, so the absence of one here shows
  // that it was never opened.
  AddAttachment(message, dir.File("gone.txt"));
  EXPECT_NO_THROW(message.Loaded());
}

}  // namespace

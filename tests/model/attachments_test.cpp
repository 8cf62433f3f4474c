// Attachments: content type and transfer encoding from the file name, deep copies, and the
// content type of a file from the registry.
#include <gtest/gtest.h>

#include "classlib/sysutils.h"
#include "mail/model/kvmsgcls.h"
#include "model/printers.h"

namespace {

TEST(TransferEncoding, NamesAreIndexedByTheNumber) {
  // The numbers matter beyond their order here: they index the name table, and form data stores
  // them as plain integers, so renumbering changes the meaning of stored forms.
  EXPECT_EQ(te7Bit, 0);
  EXPECT_EQ(teBase64, 1);
  EXPECT_EQ(teQuotedPrintable, 2);
  EXPECT_STREQ(TransferEncodingNames[te7Bit], "7bit");
  EXPECT_STREQ(TransferEncodingNames[teBase64], "Base64");
  EXPECT_STREQ(TransferEncodingNames[teQuotedPrintable], "Quoted-Printable");
  EXPECT_EQ(sizeof(TTransferEncoding), 1u);
}

TEST(AttItem, ANewItemIsEmpty) {
  TkvAttItem item;
  EXPECT_EQ(item.Data->Size(), 0);
  EXPECT_EQ(item.FileName, "");
  EXPECT_EQ(item.ContentType, "");
  EXPECT_EQ(item.TransferEncoding, te7Bit);
}

// One row of the table: the name passed to SetFileName, then the content type and the encoding
// expected from it.
struct FileNameCase {
  const char* FileName;
  const char* ContentType;
  TTransferEncoding Encoding;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FileNameCase. Failures then show the file name instead of the raw bytes of the struct.
void PrintTo(const FileNameCase& c, std::ostream* out) {
  *out << c.FileName;
}

class SetFileNameTable : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(SetFileNameTable, DerivesTypeAndEncoding) {
  const FileNameCase& c = GetParam();
  TkvAttItem item;
  item.SetFileName(c.FileName);
  EXPECT_EQ(item.FileName, c.FileName);
  EXPECT_EQ(item.ContentType, c.ContentType);
  EXPECT_EQ(item.TransferEncoding, c.Encoding);
}

// The encoding follows from the type that the extension gives: the plain, HTML and RTF text types
// become Quoted-Printable, message/rfc822 stays 7bit and the other types here become Base64.
// Extensions match in either case, as NOTES.TXT shows, and a name without a known extension falls
// back to application/octet-stream.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetFileNameTable,
    ::testing::Values(FileNameCase{"/home/ann/notes.txt", "text/plain", teQuotedPrintable},
                      FileNameCase{"C:\\Reports\\NOTES.TXT", "text/plain", teQuotedPrintable},
                      FileNameCase{"page.html", "text/html", teQuotedPrintable},
                      FileNameCase{"letter.rtf", "text/rtf", teQuotedPrintable},
                      FileNameCase{"forward.eml", "message/rfc822", te7Bit},
                      FileNameCase{"picture.png", "image/png", teBase64},
                      FileNameCase{"data.unknown", "application/octet-stream", teBase64},
                      FileNameCase{"README", "application/octet-stream", teBase64},
                      // a type in capitals still compares equal, case ignored
                      FileNameCase{"shout.upt", "TEXT/PLAIN", teQuotedPrintable},
                      // the whole type is compared, so parameters make it Base64
                      FileNameCase{"param.prm", "text/plain;charset=utf-8", teBase64},
                      // the dot belongs to a directory, not to the file
                      FileNameCase{"/home/ann.txt/README", "application/octet-stream", teBase64},
                      FileNameCase{"dir.txt\\README", "application/octet-stream", teBase64}));

TEST(AttItem, AnEmptyFileNameKeepsTypeAndEncoding) {
  TkvAttItem item;
  // The preset type is what reveals a wrong derivation: an empty name would look up as
  // application/octet-stream, while its encoding would be Base64 either way.
  item.ContentType = "image/png";
  item.TransferEncoding = teBase64;
  item.SetFileName("");
  EXPECT_EQ(item.FileName, "");
  EXPECT_EQ(item.ContentType, "image/png");
  EXPECT_EQ(item.TransferEncoding, teBase64);
}

TEST(AttItem, ALongFileNameIsCutTo255Characters) {
  TkvAttItem item;
  // The 304 characters are cut to 255 times 'f', which drops ".txt". The type has to be derived
  // after the cut, because the full name would give text/plain.
  const std::string name = std::string(300, 'f') + ".txt";
  item.SetFileName(name);
  EXPECT_EQ(item.FileName, name.substr(0, 255));
  EXPECT_EQ(item.ContentType, "application/octet-stream");  // the cut name has no extension
}

TEST(AttItem, AssignCopiesBytesAndFieldsWithoutDerivation) {
  TkvAttItem source, target;
  // The explicit length of 3 keeps the zero byte; built from the literal alone, the string would
  // end after "a".
  source.Data->WriteString(std::string("a\0b", 3));
  source.FileName = "picture.txt";  // set directly: no derivation on either side
  source.ContentType = "image/png";
  source.TransferEncoding = teBase64;
  // These 17 bytes are longer than the 3 that replace them, so a copy that did not shrink the
  // stream would leave a visible tail.
  target.Data->WriteString("old bytes that go");
  target.Assign(&source);
  EXPECT_EQ(target.Data->DataString(), std::string("a\0b", 3));
  // Assign leaves the copy at its start, ready to be read without a seek.
  EXPECT_EQ(target.Data->Position(), 0);
  EXPECT_EQ(target.FileName, "picture.txt");
  EXPECT_EQ(target.ContentType, "image/png");
  EXPECT_EQ(target.TransferEncoding, teBase64);
  // Each item keeps a stream of its own; only the bytes are copied.
  EXPECT_NE(target.Data, source.Data);
  EXPECT_THROW(target.Assign(nullptr), EConvertError);
  TkvMailAddress unrelated;
  EXPECT_THROW(target.Assign(&unrelated), EConvertError);
}

TEST(AttList, OwnsItsItemsAndChecksIndexes) {
  TkvAttList list;
  auto* first = new TkvAttItem;
  EXPECT_EQ(list.Add(first), 0);
  EXPECT_EQ(list.Add(new TkvAttItem), 1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0), first);
  // With two items, 2 is the first index past the end.
  EXPECT_THROW(list.Items(2), EListError);
  EXPECT_THROW(list.Items(-1), EListError);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  list.Add(new TkvAttItem);  // destroyed with the list
}

TEST(AttList, AssignMakesADeepCopyBytesIncluded) {
  TkvAttList source, target;
  auto* item = new TkvAttItem;
  item->SetFileName("notes.txt");
  item->Data->WriteString("hello");
  source.Add(item);
  // This item must disappear in the Assign, otherwise the count below would be 2.
  target.Add(new TkvAttItem);
  target.Assign(&source);
  ASSERT_EQ(target.Count(), 1);
  EXPECT_NE(target.Items(0), source.Items(0));
  EXPECT_EQ(target.Items(0)->Data->DataString(), "hello");
  EXPECT_EQ(target.Items(0)->ContentType, "text/plain");
  // Writing to the copy must not reach the source, which proves that the streams are separate and
  // not just the items around them.
  target.Items(0)->Data->WriteString("!");
  EXPECT_EQ(source.Items(0)->Data->DataString(), "hello");
  // Assigning a list to itself must keep its item, so the source cannot be cleared before it is
  // copied.
  target.Assign(&target);
  EXPECT_EQ(target.Count(), 1);
  TkvAddressList unrelated;
  EXPECT_THROW(target.Assign(&unrelated), EConvertError);
  EXPECT_EQ(target.Count(), 1);
}

TEST(FileContentType, ComesFromTheRegistryOrIsTheDefault) {
  EXPECT_EQ(GetFileContentType("a.txt"), "text/plain");
  // Only the part after the last dot counts, so ".tar" plays no role.
  EXPECT_EQ(GetFileContentType("archive.tar.pdf"), "application/pdf");
  EXPECT_EQ(GetFileContentType("a.unknown"), "application/octet-stream");
  EXPECT_EQ(GetFileContentType("noextension"), "application/octet-stream");
  EXPECT_EQ(GetFileContentType(""), "application/octet-stream");
  // A dot with nothing behind it counts as no extension. In the next case the colon does not start
  // an extension either.
  EXPECT_EQ(GetFileContentType("trailingdot."), "application/octet-stream");
  EXPECT_EQ(GetFileContentType("c:txt"), "application/octet-stream");
}

}  // namespace

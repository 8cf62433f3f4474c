// Mail addresses and address lists: adding, owning, assigning and the 255-character cut.
#include <gtest/gtest.h>

#include "classlib/sysutils.h"
#include "mail/model/kvmsgcls.h"
#include "model/printers.h"

using namespace kvcl;

namespace {

TEST(MailAddress, StartsEmptyAndClears) {
  TkvMailAddress address;
  EXPECT_EQ(address.Name, "");
  EXPECT_EQ(address.Address, "");
  address.Name = "Ann";
  address.Address = "ann@example.org";
  address.Clear();
  EXPECT_EQ(address.Name, "");
  EXPECT_EQ(address.Address, "");
}

TEST(MailAddress, AssignCopiesBothTexts) {
  TkvMailAddress source, target;
  source.Name = "Ann";
  source.Address = "ann@example.org";
  target.Assign(&source);
  EXPECT_EQ(target.Name, "Ann");
  EXPECT_EQ(target.Address, "ann@example.org");
}

// The expected text names the source class first and the target class second. A null source is
// refused with the same exception type.
TEST(MailAddress, AssignFromAnUnrelatedClassFailsAndChangesNothing) {
  TkvMailAddress target;
  target.Name = "Ann";
  TkvAddressList list;
  try {
    target.Assign(&list);
    // FAIL records the failure and returns from the test body, so a missing exception cannot slip
    // through to the checks below.
    FAIL() << "no error";
  } catch (const EConvertError& error) {
    EXPECT_STREQ(error.what(), "Cannot assign a TkvAddressList to a TkvMailAddress");
  }
  // The old name is still there, so the class check has to come before anything is cleared or
  // copied.
  EXPECT_EQ(target.Name, "Ann");
  EXPECT_THROW(target.Assign(nullptr), EConvertError);
}

TEST(AddressList, AddTakesTheAddressFirstAndTheNameSecond) {
  TkvAddressList list;
  // Add returns the index of the new entry, which is the count before the call: 0, 1, then 2.
  EXPECT_EQ(list.Add("ann@example.org", "Ann"), 0);
  EXPECT_EQ(list.Add("", ""), 1);                    // nothing is rejected here
  EXPECT_EQ(list.Add("ann@example.org", "Ann"), 2);  // duplicates are kept
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Items(0)->Address, "ann@example.org");
  EXPECT_EQ(list.Items(0)->Name, "Ann");
  EXPECT_EQ(list.Items(1)->Address, "");
  EXPECT_EQ(list.Items(1)->Name, "");
}

TEST(AddressList, AddCutsLongTextsTo255Characters) {
  TkvAddressList list;
  // The address has 290 + 12 = 302 characters, so the cut at 255 falls inside the run of 'a' and
  // the whole "@example.org" is lost without an error.
  const std::string long_address = std::string(290, 'a') + "@example.org";
  const std::string long_name(300, 'n');
  list.Add(long_address, long_name);
  EXPECT_EQ(list.Items(0)->Address, long_address.substr(0, 255));
  EXPECT_EQ(list.Items(0)->Name, long_name.substr(0, 255));
}

TEST(AddressList, ItemsGivesTheListsOwnObjectAndChecksTheIndex) {
  TkvAddressList list;
  list.Add("ann@example.org", "Ann");
  list.Items(0)->Name = "Anne";
  EXPECT_EQ(list.Items(0)->Name, "Anne");
  // With one entry only index 0 is valid: -1 lies just below the range, 1 just above it and 100
  // far outside.
  for (int bad : {-1, 1, 100}) {
    try {
      list.Items(bad);
      FAIL() << bad;
    } catch (const EListError& error) {
      EXPECT_EQ(std::string(error.what()), ListIndexErrorText(bad));
    }
  }
}

TEST(AddressList, AddItemHandsOverTheObjectAndClearDestroysIt) {
  TkvAddressList list;
  auto* item = new TkvMailAddress;  // owned by the list from AddItem on (the sanitizer checks)
  item->Address = "bob@example.org";
  EXPECT_EQ(list.AddItem(item), 0);
  // The same pointer comes back, so AddItem adopts the object and makes no copy. After the Clear
  // below, item dangles and must not be touched.
  EXPECT_EQ(list.Items(0), item);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  list.AddItem(new TkvMailAddress);  // destroyed with the list
}

TEST(AddressList, AssignMakesADeepCopyInOrder) {
  TkvAddressList source, target;
  source.Add("ann@example.org", "Ann");
  source.Add("bob@example.org", "Bob");
  // The target starts with an entry of its own, so a count of 2 afterwards shows that Assign
  // replaces the old entries; appending would give 3.
  target.Add("old@example.org", "Old");
  target.Assign(&source);
  ASSERT_EQ(target.Count(), 2);
  EXPECT_EQ(target.Items(0)->Address, "ann@example.org");
  EXPECT_EQ(target.Items(1)->Name, "Bob");
  // Each list destroys its entries, so a shared pointer would be deleted twice.
  EXPECT_NE(target.Items(0), source.Items(0));
  target.Items(0)->Address = "changed@example.org";
  EXPECT_EQ(source.Items(0)->Address, "ann@example.org");
}

TEST(AddressList, AssignFromItselfKeepsTheAddresses) {
  TkvAddressList list;
  list.Add("ann@example.org", "Ann");
  // An Assign that emptied its target before reading the source would lose the entry here, since
  // both are the same list.
  list.Assign(&list);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0)->Address, "ann@example.org");
}

TEST(AddressList, AssignFromAnUnrelatedClassFailsAndKeepsTheList) {
  TkvAddressList list;
  list.Add("ann@example.org", "Ann");
  TkvMailAddress address;
  EXPECT_THROW(list.Assign(&address), EConvertError);
  // As with a single address, the source is refused before the old entries are dropped.
  EXPECT_EQ(list.Count(), 1);
}

}  // namespace

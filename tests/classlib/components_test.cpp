// Components: ownership, removal notices, assignment errors.
#include "classlib/classes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Notes each removal it is told of and drops its target pointer when that component goes, as a
// component holding a pointer to another must do.
class TWatcher : public TComponent {
 public:
  using TComponent::TComponent;
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation == TOperation::opRemove) removed.push_back(AComponent);
    if (Operation == TOperation::opRemove && AComponent == target) target = nullptr;
  }
  std::vector<TComponent*> removed;
  TComponent* target = nullptr;
};

// Counts destructor runs in an int that belongs to the test, which must outlive the component.
class TCounted : public TComponent {
 public:
  TCounted(TComponent* AOwner, int* destroyed) : TComponent(AOwner), destroyed_(destroyed) {}
  ~TCounted() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

class TPoint : public TPersistent {
 public:
  int X = 0;
  void Assign(const TPersistent* Source) override {
    // A dynamic_cast of null gives null, so a null source takes the same path as a source of
    // another class: the base Assign, which raises EConvertError.
    if (auto* point = dynamic_cast<const TPoint*>(Source)) {
      X = point->X;
      return;
    }
    TPersistent::Assign(Source);
  }
};

class TOther : public TPersistent {};

}  // namespace

TEST(Component, OwnerDestroysWhatItOwns) {
  int destroyed = 0;
  auto* owner = new TComponent(nullptr);
  // No pointer is kept and nothing here deletes it; the owner's destructor has to.
  new TCounted(owner, &destroyed);
  auto* second = new TCounted(owner, &destroyed);
  second->SetName("Second");
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->FindComponent("SECOND"), second);
  delete owner;
  EXPECT_EQ(destroyed, 2);
}

// Watcher and target share one owner, and no FreeNotification call is made, so the notice must
// come from that shared ownership alone.
TEST(Component, SiblingsHearOfARemoval) {
  TComponent owner(nullptr);
  auto* watcher = new TWatcher(&owner);
  auto* other = new TComponent(&owner);
  watcher->target = other;
  delete other;
  EXPECT_EQ(watcher->target, nullptr);
  EXPECT_EQ(owner.ComponentCount(), 1);
}

// With different owners there is no common owner to pass the removal on, so the watcher is
// registered with the component it wants to hear about, before that one is deleted.
TEST(Component, FreeNotificationAcrossOwners) {
  TComponent owner_a(nullptr);
  TComponent owner_b(nullptr);
  auto* watcher = new TWatcher(&owner_a);
  auto* other = new TComponent(&owner_b);
  watcher->target = other;
  other->FreeNotification(watcher);
  delete other;
  EXPECT_EQ(watcher->target, nullptr);
}

TEST(Component, LoadedClearsLoading) {
  TComponent component(nullptr);
  component.SetComponentState(csLoading);
  component.Loaded();
  // Masks out the one flag under test, so other state bits do not matter.
  EXPECT_EQ(component.ComponentState() & csLoading, 0u);
}

TEST(Persistent, AssignCopiesOrRaisesConvertError) {
  TPoint a, b;
  a.X = 3;
  b.Assign(&a);
  EXPECT_EQ(b.X, 3);
  TOther other;
  // Caught by hand, not with EXPECT_THROW, because the text matters too: it names the source class
  // first, then the target's.
  try {
    b.Assign(&other);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Cannot assign a TOther to a TPoint");
  }
  // The refused assignment must leave the old value in place.
  EXPECT_EQ(b.X, 3);
  EXPECT_THROW(b.Assign(nullptr), EConvertError);
}

TEST(List, IndexErrors) {
  TList<int> list;
  int value = 1;
  EXPECT_EQ(list.Add(&value), 0);
  EXPECT_EQ(list[0], &value);
  // With one item the only valid index is 0, so 1 is the first index past the end.
  EXPECT_THROW(list.Get(1), EListError);
  EXPECT_THROW(list.Get(-1), EListError);
}

TEST(Component, FindComponentFollowsRenamesRemovalsAndOwnerChanges) {
  TComponent owner(nullptr);
  TComponent other(nullptr);
  auto* first = new TComponent(&owner);
  auto* second = new TComponent(&owner);
  first->SetName("Same");
  second->SetName("same");
  // Names need not be unique; the first owned of a name is found, in any letter case.
  EXPECT_EQ(owner.FindComponent("SAME"), first);
  // The rename uncovers the second component: "Same" found the first until now, and must find the
  // one named "same" from here on.
  first->SetName("Renamed");
  EXPECT_EQ(owner.FindComponent("Same"), second);
  EXPECT_EQ(owner.FindComponent("renamed"), first);
  // Inserting into a new owner also takes the component out of the old one, so a lookup there must
  // stop finding it.
  other.InsertComponent(first);
  EXPECT_EQ(owner.FindComponent("Renamed"), nullptr);
  EXPECT_EQ(other.FindComponent("Renamed"), first);
  delete second;
  EXPECT_EQ(owner.FindComponent("Same"), nullptr);
  // An empty name means unnamed: the component cannot be looked up by it, yet it is still owned
  // and counted.
  first->SetName("");
  EXPECT_EQ(other.FindComponent(""), nullptr);
  EXPECT_EQ(other.ComponentCount(), 1);
}

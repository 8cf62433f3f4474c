// Round trips of form descriptions, shared by the class library's tests and the forms of the
// system: a tree written and read back is the same tree, on both roads (tree → binary → tree,
// and binary → text → binary → tree).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "classlib/classes.h"
#include "classlib/filer.h"
#include "classlib/typinfo.h"

namespace filerroundtrip {

// The components root owns, one line each in the order owned: "Label1: TLabel in Bevel1".
// Taken from the objects, not from the writer, so a component the writer leaves out or puts
// in the wrong place shows.
inline std::string TreeShape(TComponent* root) {
  std::string shape = root->Name() + ": " + kvcl::ClassInfoOf(root)->ClassName() + "\n";
  for (int i = 0; i < root->ComponentCount(); ++i) {
    TComponent* component = root->Components(i);
    const TClassInfo* info = kvcl::ClassInfoOf(component);
    TComponent* parent = info->GetParentComponent(component);
    shape += "  " + component->Name() + ": " + info->ClassName() + " in " +
             (parent != nullptr ? parent->Name() : std::string("nothing")) + "\n";
  }
  return shape;
}

// Writes root, reads what was written into a new root of its class by both roads, and
// expects the same tree with the same description each time.
inline void ExpectSameTreeAfterRoundTrips(TComponent* root) {
  const std::string shape = TreeShape(root);
  const std::string binary = kvcl::WriteComponentBinary(root);
  const std::string text = kvcl::ObjectBinaryToText(binary);
  EXPECT_EQ(kvcl::ObjectTextToBinary(text), binary);

  std::unique_ptr<TComponent> from_binary = kvcl::CreateComponentFromBinary(binary);
  EXPECT_EQ(TreeShape(from_binary.get()), shape);
  EXPECT_EQ(kvcl::WriteComponentText(from_binary.get()), text);

  std::unique_ptr<TComponent> from_text = kvcl::CreateComponentFromText(text);
  EXPECT_EQ(TreeShape(from_text.get()), shape);
  EXPECT_EQ(kvcl::WriteComponentBinary(from_text.get()), binary);
}

}  // namespace filerroundtrip

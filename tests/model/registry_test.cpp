// The registry stand-in: extension keys under HKEY_CLASSES_ROOT with their "Content Type".
#include <gtest/gtest.h>

#include "classlib/registry.h"
#include "support/testsupport.h"

namespace {

// Lookups start from RootKey, so a key name is the extension with its leading dot: ".txt" is
// found, while "txt" and a lone "." are not. Reading a value the open key lacks gives an empty
// string rather than an error.
TEST(Registry, ExtensionKeysComeFromTheTable) {
  TRegistry registry;
  registry.RootKey = HKEY_CLASSES_ROOT;
  EXPECT_TRUE(registry.KeyExists(".txt"));
  EXPECT_TRUE(registry.KeyExists(".TXT"));  // key names ignore letter case
  EXPECT_TRUE(registry.KeyExists(""));      // the root itself
  EXPECT_FALSE(registry.KeyExists(".unknown"));
  EXPECT_FALSE(registry.KeyExists("."));
  EXPECT_FALSE(registry.KeyExists("txt"));
  ASSERT_TRUE(registry.OpenKeyReadOnly(".Htm"));
  EXPECT_TRUE(registry.ValueExists("Content Type"));
  EXPECT_EQ(registry.ReadString("Content Type"), "text/html");
  EXPECT_EQ(registry.ReadString("Other"), "");
  registry.CloseKey();
  // CloseKey returns the current key to the root, so the name that gave "text/html" a moment ago
  // now gives nothing.
  EXPECT_EQ(registry.ReadString("Content Type"), "");  // the root has no value
}

TEST(Registry, NothingCanBeCreatedAndOtherRootsAreEmpty) {
  TRegistry registry;
  registry.RootKey = HKEY_CLASSES_ROOT;
  // The second argument asks for the key to be created if absent; the call still reports failure.
  EXPECT_FALSE(registry.OpenKey(".new", true));
  EXPECT_FALSE(registry.KeyExists(".new"));
  registry.RootKey = HKEY_LOCAL_MACHINE;
  EXPECT_FALSE(registry.KeyExists(".txt"));
}

TEST(Registry, TheFirstLineNamingAnExtensionCounts) {
  TRegistry registry;
  registry.RootKey = HKEY_CLASSES_ROOT;
  ASSERT_TRUE(registry.OpenKeyReadOnly(".dup"));
  EXPECT_EQ(registry.ReadString("Content Type"), "application/x-first");
}

// The table path is static and shared by all TRegistry objects, so a new path changes the answers
// of the registry object already in use.
TEST(Registry, ATestCanNameItsOwnTable) {
  kvtest::TempDir dir;
  kvtest::WriteFile(dir.File("types"), "# mine\nimage/x-mine   mine\n");
  const std::string previous = TRegistry::MimeTypesFile();
  TRegistry::SetMimeTypesFile(dir.File("types"));
  TRegistry registry;
  registry.RootKey = HKEY_CLASSES_ROOT;
  EXPECT_TRUE(registry.KeyExists(".mine"));
  EXPECT_FALSE(registry.KeyExists(".txt"));
  TRegistry::SetMimeTypesFile(dir.File("missing"));  // a missing table knows nothing
  EXPECT_FALSE(registry.KeyExists(".mine"));
  // Later tests in the same process need the shared table back. The checks above are EXPECTs, so a
  // failed one still reaches this line.
  TRegistry::SetMimeTypesFile(previous);
  EXPECT_TRUE(registry.KeyExists(".txt"));
}

}  // namespace

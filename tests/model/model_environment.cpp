// Every model test answers content types from the table in tests/data/model, not the machine's.
#include <gtest/gtest.h>

#include "classlib/registry.h"
#include "support/testsupport.h"

namespace {

class ModelEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { TRegistry::SetMimeTypesFile(kvtest::DataPath("model/mime.types")); }
  void TearDown() override { TRegistry::SetMimeTypesFile(""); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ModelEnvironment);

}  // namespace

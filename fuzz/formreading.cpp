// Shared checks of the form-description targets.
#include "formreading.h"

#include <algorithm>

#include "classlib/filer.h"
#include "classlib/headless.h"
#include "fuzzsupport.h"

using namespace kvcl;

namespace fuzz {

namespace {

// Every component of the tree, depth first, so that a broken owner link shows up under the
// sanitizers.
int CountComponents(const TComponent& root) {
  int count = 1;
  for (int i = 0; i < root.ComponentCount(); ++i) count += CountComponents(*root.Components(i));
  return count;
}

}  // namespace

void PrepareFormReading() {
  InstallHeadlessBackend();
  PrepareMessageModel();
}

void CheckFormReading(const ComponentReader& read) {
  std::unique_ptr<TComponent> root;
  // Any of the class library's errors is a documented end of a bad description.
  RunCase<Exception>([&] { root = read(); });
  if (root == nullptr) {
    RequireNothingLeftOnDisk();
    return;
  }
  RunCase<>([&] {
    const int components = CountComponents(*root);
    const std::string written = WriteComponentText(root.get());
    std::unique_ptr<TComponent> again = CreateComponentFromText(written);
    Require(CountComponents(*again) == components, "a written tree reads with other components",
            written);
    const std::string rewritten = WriteComponentText(again.get());
    if (rewritten != written) {
      // Where the two texts part, with a little before it.
      const size_t at = static_cast<size_t>(
          std::mismatch(written.begin(), written.end(), rewritten.begin(), rewritten.end()).first -
          written.begin());
      const size_t from = at > 120 ? at - 120 : 0;
      Fail("a written tree reads back differently",
           written.substr(from, 200) + " | read back as | " + rewritten.substr(from, 200));
    }
  });
  root.reset();
  RequireNothingLeftOnDisk();
}

}  // namespace fuzz

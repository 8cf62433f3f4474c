// Reading a form description into a component tree, shared by the text and the binary reader's
// targets: a description either makes a tree or raises one of the class library's errors; a
// tree that was made is written as text again, and that text reads into a tree that writes the
// same text (the reader keeps what the writer stores).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "classlib/classes.h"

namespace fuzz {

using ComponentReader = std::function<std::unique_ptr<TComponent>()>;

// Once per process: the forms layer runs on its headless backend.
void PrepareFormReading();
// Runs read and checks the tree it makes as said above.
void CheckFormReading(const ComponentReader& read);

}  // namespace fuzz

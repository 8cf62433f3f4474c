// The forms backend in use.
#include "classlib/formsbackend.h"

#include "classlib/headless.h"

namespace {
std::unique_ptr<TFormsBackend>& CurrentBackend() {
  // Created on first use, so a backend is present even if none was installed.
  static std::unique_ptr<TFormsBackend> backend = std::make_unique<THeadlessBackend>();
  return backend;
}
}  // namespace

TFormsBackend& kvcl::FormsBackend() {
  return *CurrentBackend();
}

std::unique_ptr<TFormsBackend> kvcl::SetFormsBackend(std::unique_ptr<TFormsBackend> backend) {
  std::unique_ptr<TFormsBackend> previous = std::move(CurrentBackend());
  // Passing null puts a new headless backend in place, so FormsBackend can dereference the pointer
  // without a check.
  CurrentBackend() = backend ? std::move(backend) : std::make_unique<THeadlessBackend>();
  return previous;
}

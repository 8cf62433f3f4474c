// The text form reader: any text converts to the binary form or raises a parser error, and
// reads into a component tree of the registered classes or raises a class library error.
#include <string>

#include "classlib/filer.h"
#include "formreading.h"
#include "fuzzsupport.h"

using namespace kvcl;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareFormReading();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fuzz::RunCase<EFilerError>([&] { ObjectTextToBinary(text); });
  fuzz::CheckFormReading([&] { return CreateComponentFromText(text); });
  return 0;
}

// The binary form reader: any bytes convert to text or raise a read error, and read into a
// component tree of the registered classes or raise a class library error.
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
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz::RunCase<EFilerError>([&] {
    const std::string text = ObjectBinaryToText(bytes);
    // Text the converter writes is text the parser reads.
    fuzz::RunCase<>([&] { ObjectTextToBinary(text); });
  });
  fuzz::CheckFormReading([&] { return CreateComponentFromBinary(bytes); });
  return 0;
}

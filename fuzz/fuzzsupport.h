// What every fuzz target shares: taking a structured case apart from the fuzzer's bytes,
// failing loudly on a broken property, telling the errors the components document from
// everything else, and keeping the run's temporary files in a folder that must stay empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "classlib/sysutils.h"

namespace fuzz {

// Reports what went wrong and stops the process with a trap, so that libFuzzer (and the
// replay test) record the input as a finding.
[[noreturn]] void Fail(std::string_view what, std::string_view detail = {});

// Fails with what when holds is false.
inline void Require(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) Fail(what, detail);
}

// Takes a structured case from the fuzzer's bytes, front to back. Every call succeeds: when
// the bytes run out, numbers are 0 and texts are empty, so any input is a valid case.
class FuzzReader {
 public:
  FuzzReader(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  bool Empty() const { return rest_.empty(); }
  uint8_t Byte();
  bool Flag() { return (Byte() & 1) != 0; }
  // A number from 0 to limit - 1 (limit > 0).
  size_t Below(size_t limit) { return Byte() % limit; }
  // A text of up to max_length bytes: one length byte scaled to max_length, then the bytes.
  std::string Text(size_t max_length = 255);
  // Everything that is left.
  std::string Rest();

 private:
  std::string_view rest_;
};

// Whether error is of class E or a class derived from it.
template <class E>
bool IsA(const Exception& error) {
  if constexpr (std::is_same_v<E, Exception>) {
    return true;
  } else {
    return dynamic_cast<const E*>(&error) != nullptr;
  }
}

// Runs one case. The exceptions named in Expected are results the components document for
// bad input and end the case quietly; any other exception is a finding.
template <class... Expected, class Case>
void RunCase(Case&& run) {
  try {
    try {
      run();
    } catch (const Exception& error) {
      if (!(IsA<Expected>(error) || ...)) throw;
    }
  } catch (const std::exception& error) {
    Fail("an exception no component documents escaped", error.what());
  } catch (...) {
    Fail("an exception of no exception class escaped");
  }
}

// Points the temporary folder ($TMPDIR) of this process at a new empty folder of its own.
// Called once from each target's initialisation.
void UsePrivateTempDir();
// Fails when anything was left in that folder: a case must not leave files behind.
void RequireNothingLeftOnDisk();

// Content types come from the table in tests/data/decoder, not from the machine's, so that a
// finding replays the same everywhere.
void UseTestContentTypes();

// Both of the above: what every target over the message model needs once.
void PrepareMessageModel();

// Every line break of text (CR LF, a lone CR, a lone LF) as CR LF.
std::string CanonicalLineBreaks(std::string_view text);

}  // namespace fuzz

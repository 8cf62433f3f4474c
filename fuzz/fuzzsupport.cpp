// Shared helpers of the fuzz targets.
#include "fuzzsupport.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "classlib/registry.h"

namespace fuzz {

void Fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\n*** fuzz property violated: %.*s\n", static_cast<int>(what.size()),
               what.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "*** detail (%zu bytes): ", detail.size());
    // The size printed above is that of the whole detail; only its first 400 bytes follow.
    for (char c : detail.substr(0, 400)) {
      const auto byte = static_cast<unsigned char>(c);
      // The backslash is escaped too, so a \x in the output always stands for an escaped byte.
      if (byte >= 32 && byte < 127 && byte != '\\')
        std::fputc(byte, stderr);
      else
        std::fprintf(stderr, "\\x%02x", byte);
    }
    std::fputc('\n', stderr);
  }
  std::fflush(stderr);
  __builtin_trap();
}

uint8_t FuzzReader::Byte() {
  if (rest_.empty()) return 0;
  const auto byte = static_cast<uint8_t>(rest_.front());
  rest_.remove_prefix(1);
  return byte;
}

std::string FuzzReader::Text(size_t max_length) {
  // With max_length 32, a length byte of 255 asks for 32 bytes, 128 for 16, and 7 or less for
  // none.
  const size_t wanted = Byte() * max_length / 255;
  const std::string_view text = rest_.substr(0, wanted);
  // Near the end of the input text can be shorter than wanted, and removing more than is left
  // would be undefined.
  rest_.remove_prefix(text.size());
  return std::string(text);
}

std::string FuzzReader::Rest() {
  std::string rest(rest_);
  rest_ = {};
  return rest;
}

namespace {
// The exit handler captures nothing and finds the folder through this function. The string is
// constructed before the handler is registered, so it is destroyed only after the handler has run.
std::string& PrivateTempDir() {
  static std::string dir;
  return dir;
}
}  // namespace

void UsePrivateTempDir() {
  std::string& dir = PrivateTempDir();
  if (!dir.empty()) return;
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kvfuzz-XXXXXX";
  // mkdtemp writes the final name over the X's in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make the private temporary folder");
  dir = pattern;
  setenv("TMPDIR", dir.c_str(), 1);
  // The folder goes when the process ends normally; a finding keeps it for a look.
  std::atexit([] { rmdir(PrivateTempDir().c_str()); });
}

void RequireNothingLeftOnDisk() {
  const std::string& dir = PrivateTempDir();
  // Without a prior UsePrivateTempDir there is no folder to look into, and the check passes.
  if (dir.empty()) return;
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) Fail("the private temporary folder is gone", dir);
  std::string left;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") left += name + " ";
  }
  closedir(folder);
  Require(left.empty(), "files were left in the temporary folder", left);
}

void UseTestContentTypes() {
  TRegistry::SetMimeTypesFile(std::string(KV_FUZZ_DATA_DIR) + "/decoder/mime.types");
}

void PrepareMessageModel() {
  UsePrivateTempDir();
  UseTestContentTypes();
}

std::string CanonicalLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      // Skipping the LF keeps CR LF a single break; LF CR still counts as two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace fuzz

// The read-only registry stand-in over the system's MIME type table.
#include "classlib/registry.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "classlib/sysutils.h"

using namespace kvcl;

namespace {

constexpr const char* kSystemMimeTypes = "/etc/mime.types";
constexpr const char* kContentTypeValue = "Content Type";

// The extension table of one MIME type file: lower-cased extension (no dot) to media type.
struct MimeTable {
  std::mutex Lock;
  std::string FileName = kSystemMimeTypes;
  bool Loaded = false;
  std::map<std::string, std::string> TypeOfExtension;
};

MimeTable& Table() {
  static MimeTable table;
  return table;
}

// Lines "type/subtype ext ext ..."; "#" starts a comment. When two lines name the same
// extension the first one counts. A missing or unreadable file is an empty table.
void LoadTable(MimeTable& table) {
  table.TypeOfExtension.clear();
  std::ifstream file(table.FileName);
  std::string line;
  while (std::getline(file, line)) {
    size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    std::istringstream words(line);
    std::string media_type, extension;
    if (!(words >> media_type)) continue;
    while (words >> extension) table.TypeOfExtension.emplace(LowerCase(extension), media_type);
  }
  table.Loaded = true;
}

// Whether an extension key (".txt") is registered; its media type goes to media_type.
bool LookUpExtension(const std::string& key, std::string* media_type) {
  if (key.size() < 2 || key[0] != '.') return false;
  MimeTable& table = Table();
  std::lock_guard<std::mutex> guard(table.Lock);
  if (!table.Loaded) LoadTable(table);
  auto found = table.TypeOfExtension.find(key.substr(1));
  if (found == table.TypeOfExtension.end()) return false;
  if (media_type != nullptr) *media_type = found->second;
  return true;
}

std::string NormalizeKey(const std::string& key) {
  std::string path = LowerCase(key);
  while (!path.empty() && path.front() == '\\') path.erase(0, 1);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

}  // namespace

bool TRegistry::KeyExists(const std::string& Key) const {
  std::string path = NormalizeKey(Key);
  if (path.empty()) return true;  // the root key itself
  return RootKey == HKEY_CLASSES_ROOT && LookUpExtension(path, nullptr);
}

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
  if (!KeyExists(Key)) return false;
  CloseKey();
  current_path_ = NormalizeKey(Key);
  open_ = true;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key) {
  return OpenKey(Key, false);
}

void TRegistry::CloseKey() {
  open_ = false;
  current_path_.clear();
}

bool TRegistry::ValueExists(const std::string& Name) const {
  if (RootKey != HKEY_CLASSES_ROOT || !SameText(Name, kContentTypeValue)) return false;
  return LookUpExtension(current_path_, nullptr);
}

std::string TRegistry::ReadString(const std::string& Name) const {
  std::string media_type;
  if (RootKey != HKEY_CLASSES_ROOT || !SameText(Name, kContentTypeValue)) return media_type;
  LookUpExtension(current_path_, &media_type);
  return media_type;
}

void TRegistry::SetMimeTypesFile(const std::string& FileName) {
  MimeTable& table = Table();
  std::lock_guard<std::mutex> guard(table.Lock);
  table.FileName = FileName.empty() ? kSystemMimeTypes : FileName;
  table.Loaded = false;
}

std::string TRegistry::MimeTypesFile() {
  MimeTable& table = Table();
  std::lock_guard<std::mutex> guard(table.Lock);
  return table.FileName;
}

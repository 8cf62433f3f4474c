// A read-only stand-in for the system registry. HKEY_CLASSES_ROOT holds one key per file
// extension (".txt") whose string value "Content Type" comes from the system's MIME type table
// (/etc/mime.types); the other roots hold nothing.
#pragma once

#include <cstdint>
#include <string>

#include "classlib/classes.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

using HKEY = uintptr_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

class TRegistry : public TObject {
 public:
  TRegistry() = default;

  HKEY RootKey = HKEY_CURRENT_USER;

  // Whether Key exists under RootKey; the empty key is the root itself. Key names ignore
  // ASCII letter case, as the system's do.
  bool KeyExists(const std::string& Key) const;
  // Makes Key the current key. Nothing can be created: a missing key gives false, also when
  // CanCreate is true.
  bool OpenKey(const std::string& Key, bool CanCreate);
  bool OpenKeyReadOnly(const std::string& Key);
  void CloseKey();
  const std::string& CurrentPath() const { return current_path_; }

  bool ValueExists(const std::string& Name) const;
  // The string value Name of the current key; "" when there is no such value.
  std::string ReadString(const std::string& Name) const;

  // The MIME type table the registry answers from: the system's, unless a test names its own.
  // An empty path goes back to the system's table. Every registry object sees the change.
  static void SetMimeTypesFile(const std::string& FileName);
  static std::string MimeTypesFile();

 private:
  bool open_ = false;
  std::string current_path_;  // lower-cased, without a leading backslash
};

KV_PUBLIC_END

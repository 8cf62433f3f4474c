// A scripted stand-in for the system's RAS module: answers the RAS functions from the script
// a test sets up (fakeras.h), checks the record sizes as the system does, posts the dial
// notifications to the notifier window and records every call.
#include "fake/fakeras.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "os/module.h"

namespace {

// Answers RAS calls from one script object that the test also edits through the pointer
// ScriptFunction hands out. The RAS functions record the call before checking anything, so refused
// calls show up in the log too; after that they test pointers and record sizes and only then
// consult the script. The loader gets its function table from KvModuleExports, and BindHost must
// have run before a dial can post notifications. The script is created on first use and is not
// destroyed, so pointers to it hold while the module is loaded.
FakeRasScript& Script() {
  static FakeRasScript* script = new FakeRasScript;
  return *script;
}

// The host's message queue, lent at every load of the module.
const KvHostServices* g_host = nullptr;

void Record(const std::string& call) {
  Script().Calls.push_back(call);
}

std::string Number(uint64_t value) {
  return std::to_string(value);
}

// Callers narrow a connection handle to uint32_t first, so that -1 is logged as 0xFFFFFFFF
// whatever the width of the handle type.
std::string Hex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// A null phone book leaves the argument out of the log, which keeps it distinct from a path that
// was passed. The path is only logged; entries come from the script in either case.
std::string PhonebookArgument(const char* phonebook) {
  return phonebook == nullptr ? std::string() : std::string(" phonebook=") + phonebook;
}

// Copies text into a field of size bytes; text that fills the field gets no NUL, as a badly
// behaved system would hand it out.
void FillField(char* field, size_t size, const std::string& text) {
  // A 20-character address in a 16-byte field leaves 16 characters and no NUL. A shorter text gets
  // one NUL, and the bytes behind it keep what the caller had there.
  size_t n = std::min(text.size(), size);
  std::memcpy(field, text.data(), n);
  if (n < size) field[n] = '\0';
}

// The counterpart of FillField: strnlen stops at the field's size, so a field without a NUL is
// read whole and not beyond its end.
std::string FieldText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

// Phone-book entries are found without regard to case.
bool SameName(const std::string& a, const std::string& b) {
  // The sizes must be compared first, because this form of std::equal reads as many characters
  // from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           // The lambda takes unsigned char because tolower is undefined for negative values other
           // than EOF.
           return std::tolower(x) == std::tolower(y);
         });
}

// Of several entries with the same name the first one wins. The pointer leads into the script's
// vector, so it is good only until entries are added or removed.
FakeRasEntry* FindEntry(const std::string& name) {
  for (FakeRasEntry& entry : Script().Entries)
    if (SameName(entry.Name, name)) return &entry;
  return nullptr;
}

FakeRasConnection* FindConnection(HRASCONN handle) {
  for (FakeRasConnection& connection : Script().Connections)
    if (connection.Handle == handle) return &connection;
  return nullptr;
}

DWORD FakeRasEnumEntriesA(const char* reserved, const char* phonebook, RASENTRYNAMEA* entries,
                          DWORD* byte_count, DWORD* count) {
  Record("RasEnumEntriesA" + PhonebookArgument(phonebook) + " size=" +
         Number(entries ? entries->dwSize : 0) + " bytes=" + Number(byte_count ? *byte_count : 0));
  if (reserved != nullptr || entries == nullptr || byte_count == nullptr || count == nullptr)
    return fake_ras::kInvalidParameter;
  // Only the first record's dwSize is looked at, so a caller has to set it there before the call.
  if (entries->dwSize != sizeof(RASENTRYNAMEA)) return fake_ras::kInvalidSize;
  const std::vector<FakeRasEntry>& book = Script().Entries;
  DWORD needed = static_cast<DWORD>(book.size() * sizeof(RASENTRYNAMEA));
  // A short buffer receives no records, only the size and count needed for a second try. An empty
  // phone book needs 0 bytes and so passes with a count of 0.
  if (*byte_count < needed) {
    *byte_count = needed;
    *count = static_cast<DWORD>(book.size());
    return fake_ras::kBufferTooSmall;
  }
  // Writes the scripted entries and no more. If ReportedEntryCount claims a larger number, the
  // remaining records still hold what the caller left in them.
  for (size_t i = 0; i < book.size(); ++i) {
    entries[i].dwSize = sizeof(RASENTRYNAMEA);
    FillField(entries[i].szEntryName, sizeof entries[i].szEntryName, book[i].Name);
  }
  *byte_count = needed;
  *count = Script().ReportedEntryCount.value_or(static_cast<DWORD>(book.size()));
  return 0;
}

DWORD FakeRasEnumConnectionsA(RASCONNA* connections, DWORD* byte_count, DWORD* count) {
  Record("RasEnumConnectionsA size=" + Number(connections ? connections->dwSize : 0) +
         " bytes=" + Number(byte_count ? *byte_count : 0));
  if (connections == nullptr || byte_count == nullptr || count == nullptr)
    return fake_ras::kInvalidParameter;
  if (connections->dwSize != sizeof(RASCONNA)) return fake_ras::kInvalidSize;
  const std::vector<FakeRasConnection>& active = Script().Connections;
  // Follows the same pattern as the entries: a short buffer is answered with the needed size and
  // count, and ReportedConnectionCount can falsify the count of a call that succeeds.
  DWORD needed = static_cast<DWORD>(active.size() * sizeof(RASCONNA));
  if (*byte_count < needed) {
    *byte_count = needed;
    *count = static_cast<DWORD>(active.size());
    return fake_ras::kBufferTooSmall;
  }
  for (size_t i = 0; i < active.size(); ++i) {
    connections[i].dwSize = sizeof(RASCONNA);
    connections[i].hrasconn = active[i].Handle;
    FillField(connections[i].szEntryName, sizeof connections[i].szEntryName, active[i].EntryName);
    // Device type and name are the same for each connection; the script has no fields for them.
    FillField(connections[i].szDeviceType, sizeof connections[i].szDeviceType, "modem");
    FillField(connections[i].szDeviceName, sizeof connections[i].szDeviceName, "Fake Modem");
  }
  *byte_count = needed;
  *count = Script().ReportedConnectionCount.value_or(static_cast<DWORD>(active.size()));
  return 0;
}

DWORD FakeRasGetProjectionInfoA(HRASCONN handle, DWORD projection, void* record,
                                DWORD* byte_count) {
  auto* address = static_cast<RASPPPIPA*>(record);
  Record("RasGetProjectionInfoA handle=" + Hex(static_cast<uint32_t>(handle)) +
         " projection=" + Hex(projection) + " size=" + Number(address ? address->dwSize : 0) +
         " bytes=" + Number(byte_count ? *byte_count : 0));
  if (address == nullptr || byte_count == nullptr || projection != RASP_PppIp)
    return fake_ras::kInvalidParameter;
  FakeRasConnection* connection = FindConnection(handle);
  if (connection == nullptr) return fake_ras::kInvalidHandle;
  if (address->dwSize != sizeof(RASPPPIPA)) return fake_ras::kInvalidSize;
  if (*byte_count < sizeof(RASPPPIPA)) {
    *byte_count = sizeof(RASPPPIPA);
    return fake_ras::kBufferTooSmall;
  }
  // A scripted failure comes after the handle and size checks and leaves the record untouched,
  // dwError included. An empty IpAddress, in contrast, is a success with an empty address.
  if (connection->ProjectionResult != 0) return connection->ProjectionResult;
  address->dwError = 0;
  FillField(address->szIpAddress, sizeof address->szIpAddress, connection->IpAddress);
  return 0;
}

DWORD FakeRasGetEntryDialParamsA(const char* phonebook, RASDIALPARAMSA* params,
                                 BOOL* password_saved) {
  Record("RasGetEntryDialParamsA" + PhonebookArgument(phonebook) +
         " size=" + Number(params ? params->dwSize : 0) +
         " entry=" + (params ? FieldText(params->szEntryName, sizeof params->szEntryName) : ""));
  if (params == nullptr || password_saved == nullptr) return fake_ras::kInvalidParameter;
  if (params->dwSize != sizeof(RASDIALPARAMSA)) return fake_ras::kInvalidSize;
  // The entry name is input and the user name and password are output, all in the same record.
  FakeRasEntry* entry = FindEntry(FieldText(params->szEntryName, sizeof params->szEntryName));
  if (entry == nullptr) return fake_ras::kCannotFindPhonebookEntry;
  FillField(params->szUserName, sizeof params->szUserName, entry->UserName);
  // An unsaved password is handed out as an empty text even if the script holds one. The call
  // still succeeds, and only password_saved tells the two cases apart.
  FillField(params->szPassword, sizeof params->szPassword,
            entry->PasswordSaved ? entry->Password : std::string());
  *password_saved = entry->PasswordSaved ? 1 : 0;
  return 0;
}

DWORD FakeRasSetEntryDialParamsA(const char* phonebook, RASDIALPARAMSA* params,
                                 BOOL remove_password) {
  Record("RasSetEntryDialParamsA" + PhonebookArgument(phonebook) +
         " size=" + Number(params ? params->dwSize : 0) +
         " entry=" + (params ? FieldText(params->szEntryName, sizeof params->szEntryName) : "") +
         " user=" + (params ? FieldText(params->szUserName, sizeof params->szUserName) : "") +
         " password=" + (params ? FieldText(params->szPassword, sizeof params->szPassword) : "") +
         " remove=" + Number(remove_password));
  if (params == nullptr) return fake_ras::kInvalidParameter;
  if (params->dwSize != sizeof(RASDIALPARAMSA)) return fake_ras::kInvalidSize;
  // The scripted failure is returned before the entry is looked up, so it also hides an unknown
  // name, and the phone book stays as it was.
  if (Script().SetDialParamsResult != 0) return Script().SetDialParamsResult;
  FakeRasEntry* entry = FindEntry(FieldText(params->szEntryName, sizeof params->szEntryName));
  if (entry == nullptr) return fake_ras::kCannotFindPhonebookEntry;
  entry->UserName = FieldText(params->szUserName, sizeof params->szUserName);
  // Removing the password still stores the user name from the record; only the password is emptied
  // and marked as not saved.
  entry->PasswordSaved = !remove_password;
  entry->Password =
      remove_password ? std::string() : FieldText(params->szPassword, sizeof params->szPassword);
  return 0;
}

DWORD FakeRasDialA(void* extensions, const char* phonebook, RASDIALPARAMSA* params,
                   DWORD notifier_kind, void* notifier, HRASCONN* connection) {
  // Taken as a window whatever the notifier kind is, but used as one only for kRasNotifierWindow.
  HWND window = reinterpret_cast<HWND>(notifier);
  // Has to run before the handle is overwritten below: the log shows the value the caller had put
  // there.
  Record("RasDialA" + std::string(extensions ? " extensions" : "") + PhonebookArgument(phonebook) +
         " size=" + Number(params ? params->dwSize : 0) +
         " entry=" + (params ? FieldText(params->szEntryName, sizeof params->szEntryName) : "") +
         " user=" + (params ? FieldText(params->szUserName, sizeof params->szUserName) : "") +
         " password=" + (params ? FieldText(params->szPassword, sizeof params->szPassword) : "") +
         " notifier=" + Hex(notifier_kind) + " window=" + Hex(window) +
         " handle=" + (connection ? Hex(static_cast<uint32_t>(*connection)) : "none"));
  if (params == nullptr || connection == nullptr) return fake_ras::kInvalidParameter;
  if (params->dwSize != sizeof(RASDIALPARAMSA)) return fake_ras::kInvalidSize;
  *connection = Script().DialHandle;
  // A failed dial posts no notifications, though the handle has been given out by then.
  if (Script().DialResult != 0) return Script().DialResult;
  // Messages are posted, not sent, so the window sees them only when the caller handles its queue
  // after this function has returned. The dial adds nothing to Connections: hanging up the new
  // handle gives kInvalidHandle unless the test has put it there.
  if (notifier_kind == kRasNotifierWindow && g_host != nullptr)
    for (const FakeRasNotification& note : Script().DialNotifications)
      g_host->PostMessage(window, Script().DialEventMsg, note.State, note.Error);
  return 0;
}

DWORD FakeRasHangUpA(HRASCONN handle) {
  Record("RasHangUpA handle=" + Hex(static_cast<uint32_t>(handle)));
  std::vector<FakeRasConnection>& active = Script().Connections;
  auto it = std::find_if(active.begin(), active.end(),
                         [handle](const FakeRasConnection& c) { return c.Handle == handle; });
  // A hang-up removes the connection, so a second one for the same handle fails with
  // kInvalidHandle.
  if (it == active.end()) return fake_ras::kInvalidHandle;
  active.erase(it);
  return 0;
}

DWORD FakeRasGetErrorStringA(unsigned error, char* buffer, DWORD buffer_size) {
  Record("RasGetErrorStringA error=" + Number(error) + " size=" + Number(buffer_size));
  auto it = Script().ErrorTexts.find(error);
  if (buffer == nullptr || it == Script().ErrorTexts.end()) return fake_ras::kInvalidParameter;
  // Here the caller's buffer size is the field size, so a text that fills the buffer comes without
  // a NUL.
  FillField(buffer, buffer_size, it->second);
  return 0;
}

// Unlike FillField this ends the text with a NUL in each case that writes the buffer: with a
// buffer_max of 255, a text of 400 characters is cut to 254. An unknown id gives an empty text and
// returns 0.
int FakeLoadString(unsigned id, char* buffer, int buffer_max) {
  auto it = Script().Strings.find(id);
  if (buffer == nullptr || buffer_max <= 0) return 0;
  std::string text = it == Script().Strings.end() ? std::string() : it->second;
  // The check for buffer_max above 0 must come first; otherwise the subtraction could go negative
  // and turn into a huge size.
  size_t n = std::min(text.size(), static_cast<size_t>(buffer_max - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

FakeRasScript* ScriptFunction() {
  return &Script();
}
// Keeps only the pointer, so the host's table must stay valid as long as dials may post through
// it.
void BindHost(const KvHostServices* services) {
  g_host = services;
}
void RefreshExports();

// Missing is matched against these names, the string function included. The casts drop the
// signatures, so the compiler will not notice when a function here no longer fits its caller's
// type.
const KvModuleExport kAllExports[] = {
    {"RasEnumEntriesA", reinterpret_cast<void*>(&FakeRasEnumEntriesA)},
    {"RasEnumConnectionsA", reinterpret_cast<void*>(&FakeRasEnumConnectionsA)},
    {"RasGetProjectionInfoA", reinterpret_cast<void*>(&FakeRasGetProjectionInfoA)},
    {"RasGetEntryDialParamsA", reinterpret_cast<void*>(&FakeRasGetEntryDialParamsA)},
    {"RasSetEntryDialParamsA", reinterpret_cast<void*>(&FakeRasSetEntryDialParamsA)},
    {"RasDialA", reinterpret_cast<void*>(&FakeRasDialA)},
    {"RasHangUpA", reinterpret_cast<void*>(&FakeRasHangUpA)},
    {"RasGetErrorStringA", reinterpret_cast<void*>(&FakeRasGetErrorStringA)},
    {KV_MODULE_STRING_FUNCTION, reinterpret_cast<void*>(&FakeLoadString)},
};

// The table the loader holds on to: rewritten in place, so a function taken out of the
// script's exports is missing from the next GetProcAddress on.
KvModuleExport g_exports[std::size(kAllExports) + 4] = {};

// Three fixed entries, all of kAllExports and one empty entry as the end mark add up to the
// array's size of std::size(kAllExports) + 4. A further fixed entry needs a larger array, or the
// end mark is lost.
void RefreshExports() {
  size_t n = 0;
  g_exports[n++] = {FAKE_RAS_SCRIPT_FUNCTION, reinterpret_cast<void*>(&ScriptFunction)};
  g_exports[n++] = {FAKE_RAS_REFRESH_FUNCTION, reinterpret_cast<void*>(&RefreshExports)};
  g_exports[n++] = {KV_MODULE_BIND_HOST_FUNCTION, reinterpret_cast<void*>(&BindHost)};
  // The fixed entries above bypass Missing, so a test can still reach the script and refresh
  // again. Clearing the rest of the array removes entries left from an earlier, longer table.
  for (const KvModuleExport& entry : kAllExports)
    if (Script().Missing.count(entry.Name) == 0) g_exports[n++] = entry;
  while (n < std::size(g_exports)) g_exports[n++] = {nullptr, nullptr};
}

}  // namespace

// C linkage keeps the name plain, so it can be looked up by name in the shared library. Each call
// returns the same array, which is why a later refresh shows in the table already handed out.
extern "C" __attribute__((visibility("default"))) const KvModuleExport* KvModuleExports() {
  RefreshExports();
  return g_exports;
}

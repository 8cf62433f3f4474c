// The script of the fake RAS module (kv_rasapi32.so) that the dial-up tests load in place of
// the system's "rasapi32.dll": its phone book, saved passwords, active connections, dial
// notifications, string table and missing functions, and the calls it has seen.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/dialup/qnRasCmp.h"

struct FakeRasEntry {
  std::string Name;
  std::string UserName;
  std::string Password;  // the saved password, when PasswordSaved
  bool PasswordSaved = false;
};

struct FakeRasConnection {
  HRASCONN Handle = 0;
  std::string EntryName;
  std::string IpAddress;       // empty: the connection has no IP address
  DWORD ProjectionResult = 0;  // what RasGetProjectionInfoA returns for it
};

// One "RASDIALEVENT" message: the connection state and an error number.
struct FakeRasNotification {
  WPARAM State = 0;
  LPARAM Error = 0;
};

// The system's error numbers that the module answers with.
namespace fake_ras {
inline constexpr DWORD kInvalidHandle = 6;
inline constexpr DWORD kInvalidParameter = 87;
inline constexpr DWORD kBufferTooSmall = 603;
inline constexpr DWORD kCannotFindPhonebookEntry = 623;
inline constexpr DWORD kInvalidSize = 632;
}  // namespace fake_ras

struct FakeRasScript {
  std::vector<FakeRasEntry> Entries;  // the default phone book
  std::vector<FakeRasConnection> Connections;
  // Posted to the notifier window by a RasDialA that succeeds, all at once, in this order.
  std::vector<FakeRasNotification> DialNotifications;
  std::map<unsigned, std::string> Strings;     // the module's string table
  std::map<unsigned, std::string> ErrorTexts;  // RasGetErrorStringA; other numbers fail
  // Functions the module does not export; takes effect at FakeRasRefreshExports.
  std::set<std::string> Missing;

  DWORD DialResult = 0;           // what RasDialA returns
  HRASCONN DialHandle = 0x5100;   // the handle RasDialA hands out (also when it fails)
  DWORD SetDialParamsResult = 0;  // a non-zero value makes RasSetEntryDialParamsA fail

  // Bad records: counts reported with success whatever the buffer holds.
  std::optional<DWORD> ReportedEntryCount;
  std::optional<DWORD> ReportedConnectionCount;

  // The number the host registered for "RASDIALEVENT"; the module posts its notifications
  // with it through the PostMessage the host lends it when it loads the module.
  UINT DialEventMsg = 0;

  // Every RAS call, one line each: the function name and its arguments.
  std::vector<std::string> Calls;
};

// Exports of the module besides the RAS functions (never missing).
#define FAKE_RAS_SCRIPT_FUNCTION "FakeRasScript"
#define FAKE_RAS_REFRESH_FUNCTION "FakeRasRefreshExports"
using FakeRasScriptFunction = FakeRasScript* (*)();
using FakeRasRefreshFunction = void (*)();

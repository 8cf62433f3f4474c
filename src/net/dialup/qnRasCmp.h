// The dial-up component: makes sure a Remote Access Service connection is up before a socket
// connects, using an active connection when there is one and dialling a phone-book entry
// otherwise. The RAS module "rasapi32.dll" is loaded at run time; without it nothing happens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "classlib/classes.h"
#include "classlib/messages.h"
#include "classlib/stringlist.h"
#include "common/exceptions.h"
#include "classlib/visibility.h"
#include "os/windows.h"
#include "util/timecounter.h"

KV_PUBLIC_BEGIN

// ---- The RAS interface, as the Windows 95 and Windows NT 4 system exchanges it ---------------
// Every record starts with its size field, which the caller sets before the call.

using HRASCONN = int32_t;  // a 32-bit connection handle

inline constexpr int RAS_MaxEntryName = 256;
inline constexpr int RAS_MaxDeviceType = 16;
inline constexpr int RAS_MaxDeviceName = 128;
inline constexpr int RAS_MaxPhoneNumber = 128;
inline constexpr int RAS_MaxCallbackNumber = RAS_MaxPhoneNumber;
inline constexpr int RAS_MaxIpAddress = 15;
inline constexpr int UNLEN = 256;
inline constexpr int PWLEN = 256;
inline constexpr int DNLEN = 15;

struct RASENTRYNAMEA {
  DWORD dwSize;
  char szEntryName[RAS_MaxEntryName + 1];
};

struct RASCONNA {
  DWORD dwSize;
  HRASCONN hrasconn;
  char szEntryName[RAS_MaxEntryName + 1];
  char szDeviceType[RAS_MaxDeviceType + 1];
  char szDeviceName[RAS_MaxDeviceName + 1];
};

struct RASPPPIPA {
  DWORD dwSize;
  DWORD dwError;
  char szIpAddress[RAS_MaxIpAddress + 1];
};

struct RASDIALPARAMSA {
  DWORD dwSize;
  char szEntryName[RAS_MaxEntryName + 1];
  char szPhoneNumber[RAS_MaxPhoneNumber + 1];
  char szCallbackNumber[RAS_MaxCallbackNumber + 1];
  char szUserName[UNLEN + 1];
  char szPassword[PWLEN + 1];
  char szDomain[DNLEN + 1];
};

static_assert(sizeof(RASENTRYNAMEA) == 264);
static_assert(sizeof(RASCONNA) == 412);
static_assert(sizeof(RASPPPIPA) == 24);
static_assert(sizeof(RASDIALPARAMSA) == 1052);

inline constexpr DWORD RASP_PppIp = 0x8021;
// Connection states of the dial notifications (wParam of the "RASDIALEVENT" message).
inline constexpr unsigned RASCS_OpenPort = 0;
inline constexpr unsigned RASCS_ConnectDevice = 2;
inline constexpr unsigned RASCS_DeviceConnected = 3;
inline constexpr unsigned RASCS_AllDevicesConnected = 4;
inline constexpr unsigned RASCS_Authenticate = 5;
inline constexpr unsigned RASCS_Authenticated = 14;
inline constexpr unsigned RASCS_StartAuthentication = 19;
inline constexpr unsigned RASCS_LogonNetwork = 21;
inline constexpr unsigned RASCS_Connected = 0x2000;
// The notifier kind that names a window receiving "RASDIALEVENT" messages.
inline constexpr DWORD kRasNotifierWindow = 0xFFFFFFFF;

using TRasEnumEntriesA = DWORD (*)(const char* reserved, const char* phonebook,
                                   RASENTRYNAMEA* entries, DWORD* byte_count, DWORD* count);
using TRasEnumConnectionsA = DWORD (*)(RASCONNA* connections, DWORD* byte_count, DWORD* count);
using TRasGetProjectionInfoA = DWORD (*)(HRASCONN connection, DWORD projection, void* record,
                                         DWORD* byte_count);
using TRasGetEntryDialParamsA = DWORD (*)(const char* phonebook, RASDIALPARAMSA* params,
                                          BOOL* password_saved);
using TRasSetEntryDialParamsA = DWORD (*)(const char* phonebook, RASDIALPARAMSA* params,
                                          BOOL remove_password);
using TRasDialA = DWORD (*)(void* extensions, const char* phonebook, RASDIALPARAMSA* params,
                            DWORD notifier_kind, void* notifier, HRASCONN* connection);
using TRasHangUpA = DWORD (*)(HRASCONN connection);
using TRasGetErrorStringA = DWORD (*)(unsigned error, char* buffer, DWORD buffer_size);

// ---- The component -------------------------------------------------------------------------

// Progress while dialling: the component and the text of the state reached.
using TRASNotifyEvent = std::function<void(TObject* Sender, std::string RASStatusStr)>;

// The text of a RAS error number, as the system's RasGetErrorStringA gives it ("RAS error no "
// and the number when the call fails, empty when the function is missing); at most 255
// characters. The message of ERASError(Code).
std::string RASErrorText(int32_t Code);
// Raises ERASError with Code and its text.
[[noreturn]] void RaiseRASError(int32_t Code);

class TqnRas : public TComponent {
 public:
  explicit TqnRas(TComponent* AOwner);
  ~TqnRas() override;

  // Returns when a connection is up or nothing can be done; raises ERASError, ECanceledError
  // or ETimedOutError otherwise.
  void Dial();
  // Hangs up a connection of our own and stops a dial that is waiting.
  void Disconnect();
  void HangUp();
  bool FindConnection();
  void EnumEntries();
  bool RasAvailable() const { return Entries->Count() > 0; }
  void ClearDialState();
  std::string StatusText(unsigned State);
  void MinimizeDialWindow();
  void WndProc(TMessage& Message);

  // Published properties.
  const std::string& Service() const { return Service_; }
  void SetService(const std::string& Value);
  int32_t TimeOut() const { return Counter->TimeOut; }
  void SetTimeOut(int32_t Value) { Counter->TimeOut = Value; }

  TStringList* Entries;
  HRASCONN ConnHandle = -1;
  UINT DialEventMsg = 0;
  HWND WindowHandle = 0;
  TRASNotifyEvent OnStatusChange;
  TNotifyEvent OnDisconnected;
  bool MinimizeAtConnect = false;
  bool OwnConnection = false;
  // A run-time setting only: never stored in form descriptions, logs or messages.
  std::string Password;
  bool RemovePassword = true;
  HMODULE RasApi = 0;
  bool ForceService = true;
  DWORD LastError = 0;
  TTimeCounter* Counter;
  bool Aborted = false;
  bool RasConnected = false;

 private:
  // The RAS function of that name, or nullptr when the module or the function is missing.
  template <class Function>
  Function RasFunction(const char* name) const {
    return reinterpret_cast<Function>(kvwin::GetProcAddress(RasApi, name));
  }
  bool FindConnectionWithAddress(const RASCONNA* connections, DWORD count);
  void WaitForConnection();
  void ShowError(const std::string& text);

  std::string Service_;
};

KV_PUBLIC_END

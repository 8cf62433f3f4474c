// The dial-up component over the RAS module loaded at run time: every RAS function is looked
// up by name when it is needed, and a missing one makes the operation that needs it do nothing.
#include "net/dialup/qnRasCmp.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "classlib/application.h"
#include "classlib/typinfo.h"

using namespace kvcl;
using namespace kvwin;

namespace {

inline constexpr int kEntryBufferRecords = 25;
inline constexpr int kConnectionBufferRecords = 10;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
// The class of the system's dialog windows, the dial-up window among them.
inline constexpr const char* kDialogWindowClass = "#32770";

// The text of a fixed-size character field, which need not end in a NUL.
std::string FieldText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

// Copies text into a fixed-size field, cut so that the field always ends in a NUL.
template <size_t N>
void SetField(char (&field)[N], const std::string& text) {
  size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Stops the counter however the wait ends (a notification may raise out of the message loop).
class CounterRun {
 public:
  explicit CounterRun(TTimeCounter* counter) : counter_(counter) { counter_->Start(); }
  ~CounterRun() { counter_->Stop(); }
  CounterRun(const CounterRun&) = delete;
  CounterRun& operator=(const CounterRun&) = delete;

 private:
  TTimeCounter* counter_;
};

// The published properties. Password is a run-time setting: a form description never holds it.
const TClassInfo& kRasClass = PublishClass<TqnRas>("TqnRas")
                                  .String("Service", &TqnRas::Service, &TqnRas::SetService)
                                  .Boolean("ForceService", &TqnRas::ForceService)
                                  .Default(true)
                                  .Boolean("MinimizeAtConnect", &TqnRas::MinimizeAtConnect)
                                  .Default(false)
                                  .String("Password", &TqnRas::Password)
                                  .Stored([](TqnRas&) { return false; })
                                  .Boolean("RemovePassword", &TqnRas::RemovePassword)
                                  .Default(true)
                                  .Integer("TimeOut", &TqnRas::TimeOut, &TqnRas::SetTimeOut)
                                  .Default(120)
                                  .Event("OnStatusChange", &TqnRas::OnStatusChange)
                                  .Event("OnDisconnected", &TqnRas::OnDisconnected);

}  // namespace

std::string RASErrorText(int32_t Code) {
  std::string text;
  HMODULE module = LoadLibraryA("rasapi32.dll");
  auto get_error_string =
      reinterpret_cast<TRasGetErrorStringA>(GetProcAddress(module, "RasGetErrorStringA"));
  if (get_error_string != nullptr) {
    char buffer[256] = {};
    if (get_error_string(static_cast<unsigned>(Code), buffer, sizeof buffer) != 0)
      text = "RAS error no " + IntToStr(Code);
    else
      text = FieldText(buffer, 255);
  }
  if (module != 0) FreeLibrary(module);
  return text;
}

void RaiseRASError(int32_t Code) {
  throw ERASError(RASErrorText(Code), Code);
}

TqnRas::TqnRas(TComponent* AOwner)
    : TComponent(AOwner), Entries(new TStringList), Counter(new TTimeCounter) {
  bool designing = Designing() || (AOwner != nullptr && AOwner->Designing());
  if (!designing) WindowHandle = AllocateHWnd([this](TMessage& Message) { WndProc(Message); });
  DialEventMsg = RegisterWindowMessageA("RASDIALEVENT");
  ConnHandle = -1;
  RasConnected = false;
  Aborted = false;
  Counter->TimeOut = 120;
  MinimizeAtConnect = false;
  RemovePassword = true;
  ForceService = true;
  RasApi = LoadLibraryA("rasapi32.dll");  // a machine without RAS leaves 0, silently
  EnumEntries();
}

TqnRas::~TqnRas() {
  if (RasApi != 0) FreeLibrary(RasApi);
  delete Entries;
  delete Counter;
  if (WindowHandle != 0) DeallocateHWnd(WindowHandle);
}

void TqnRas::Dial() {
  if (FindConnection() || Service_.empty()) {
    // Either an active connection is used (its handle is in ConnHandle) or no entry is named
    // and the socket goes on over whatever network there is.
    RasConnected = true;
    OwnConnection = false;
    return;
  }
  auto get_dial_params = RasFunction<TRasGetEntryDialParamsA>("RasGetEntryDialParamsA");
  auto set_dial_params = RasFunction<TRasSetEntryDialParamsA>("RasSetEntryDialParamsA");
  auto dial = RasFunction<TRasDialA>("RasDialA");
  if (get_dial_params == nullptr || set_dial_params == nullptr || dial == nullptr) return;

  OwnConnection = true;
  ClearDialState();
  RASDIALPARAMSA params{};
  params.dwSize = sizeof params;
  SetField(params.szEntryName, Service_);
  BOOL password_saved = 0;
  LastError = get_dial_params(nullptr, &params, &password_saved);
  if (LastError != 0) RaiseRASError(LastError);
  if (!password_saved) {
    // With RemovePassword the phone book keeps no password; otherwise it stores this one.
    SetField(params.szPassword, Password);
    LastError = set_dial_params(nullptr, &params, RemovePassword ? 1 : 0);
    if (LastError != 0) RaiseRASError(LastError);
  }
  HRASCONN handle = 0;  // an empty handle asks for a new call
  LastError = dial(nullptr, nullptr, &params, kRasNotifierWindow,
                   reinterpret_cast<void*>(WindowHandle), &handle);
  ConnHandle = handle;
  if (LastError != 0) {
    HangUp();
    RaiseRASError(LastError);
  }
  WaitForConnection();
  if (LastError != 0) {
    HangUp();
    RaiseRASError(LastError);
  }
  if (Aborted) throw ECanceledError();
  if (Counter->Expired) throw ETimedOutError();  // the call goes on; the line is not hung up
  if (MinimizeAtConnect) MinimizeDialWindow();
}

void TqnRas::WaitForConnection() {
  // WndProc sets RasConnected and LastError; Disconnect sets Aborted; the counter's ticks set
  // Expired. Each arrives as a message, so the wait sleeps until the next one.
  CounterRun run(Counter);
  while (!(RasConnected || LastError != 0 || Aborted || Counter->Expired))
    Application->HandleMessage();
}

void TqnRas::Disconnect() {
  HangUp();
  Aborted = true;
}

void TqnRas::HangUp() {
  auto hang_up = RasFunction<TRasHangUpA>("RasHangUpA");
  if (hang_up == nullptr) return;
  if (RasAvailable() && OwnConnection) {
    hang_up(ConnHandle);
    if (OnDisconnected) OnDisconnected(this);
  }
  RasConnected = false;
  ConnHandle = -1;
}

bool TqnRas::FindConnection() {
  auto enum_connections = RasFunction<TRasEnumConnectionsA>("RasEnumConnectionsA");
  if (enum_connections == nullptr) return false;
  std::vector<RASCONNA> connections(kConnectionBufferRecords, RASCONNA{});
  connections[0].dwSize = sizeof(RASCONNA);
  DWORD byte_count = sizeof(RASCONNA) * kConnectionBufferRecords;
  DWORD count = 0;
  LastError = enum_connections(connections.data(), &byte_count, &count);
  if (LastError != 0) RaiseRASError(LastError);  // also when more than ten are active
  count = std::min<DWORD>(count, kConnectionBufferRecords);
  for (DWORD i = 0; i < count; ++i) {
    const RASCONNA& connection = connections[i];
    // The entry name is compared exactly: the system keeps it as the phone book spells it.
    if (FieldText(connection.szEntryName, sizeof connection.szEntryName) == Service_ &&
        connection.hrasconn != ConnHandle) {
      ConnHandle = connection.hrasconn;
      return true;
    }
  }
  if (!ForceService) return FindConnectionWithAddress(connections.data(), count);
  return false;
}

bool TqnRas::FindConnectionWithAddress(const RASCONNA* connections, DWORD count) {
  auto get_projection = RasFunction<TRasGetProjectionInfoA>("RasGetProjectionInfoA");
  if (get_projection == nullptr) return false;
  for (DWORD i = 0; i < count; ++i) {
    RASPPPIPA address{};
    address.dwSize = sizeof address;
    DWORD byte_count = sizeof address;
    LastError = get_projection(connections[i].hrasconn, RASP_PppIp, &address, &byte_count);
    if (LastError != 0) RaiseRASError(LastError);
    if (!FieldText(address.szIpAddress, sizeof address.szIpAddress).empty()) {
      ConnHandle = connections[i].hrasconn;
      return true;
    }
  }
  return false;
}

void TqnRas::EnumEntries() {
  Entries->Clear();
  auto enum_entries = RasFunction<TRasEnumEntriesA>("RasEnumEntriesA");
  if (RasApi == 0 || enum_entries == nullptr) return;
  std::vector<RASENTRYNAMEA> names(kEntryBufferRecords, RASENTRYNAMEA{});
  names[0].dwSize = sizeof(RASENTRYNAMEA);
  DWORD byte_count = sizeof(RASENTRYNAMEA) * kEntryBufferRecords;
  DWORD count = 0;
  // A failure is not reported: with more than 25 entries the list simply stays empty.
  LastError = enum_entries(nullptr, nullptr, names.data(), &byte_count, &count);
  if (LastError != 0) return;
  count = std::min<DWORD>(count, kEntryBufferRecords);
  for (DWORD i = 0; i < count; ++i)
    Entries->Add(FieldText(names[i].szEntryName, sizeof names[i].szEntryName));
}

void TqnRas::ClearDialState() {
  ConnHandle = -1;
  RasConnected = false;
  Aborted = false;
  Counter->Expired = false;
}

std::string TqnRas::StatusText(unsigned State) {
  unsigned number = 0;
  const char* built_in = "";
  switch (State) {
    case RASCS_OpenPort:
      number = 120;
      built_in = "Initializing...";
      break;
    case RASCS_ConnectDevice:
    case RASCS_DeviceConnected:
    case RASCS_AllDevicesConnected:
      number = 122;
      built_in = "Dialing...";
      break;
    case RASCS_Authenticate:
    case RASCS_StartAuthentication:
      number = 124;
      built_in = "Verifying user name and password";
      break;
    case RASCS_Authenticated:
      number = 131;
      built_in = "User name and password verified";
      break;
    case RASCS_LogonNetwork:
      number = 128;
      built_in = "Logging on to Network";
      break;
    case RASCS_Connected:
      number = 129;
      built_in = "Successfully connected";
      break;
    default:
      break;
  }
  std::string text;
  if (RasApi != 0) {
    char buffer[256] = {};
    LoadStringA(RasApi, number, buffer, 255);
    text = FieldText(buffer, 255);
  }
  return text.empty() ? std::string(built_in) : text;
}

void TqnRas::MinimizeDialWindow() {
  // The system opens its dial-up window a moment after the connection is up.
  Sleep(1000);
  HWND dialog = FindWindowA(kDialogWindowClass, nullptr);
  if (dialog != 0) SendMessageA(dialog, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

void TqnRas::WndProc(TMessage& Message) {
  if (Message.Msg != DialEventMsg) {
    Message.Result = DefWindowProcA(WindowHandle, Message.Msg, Message.WParam, Message.LParam);
    return;
  }
  // A RAS notification: wParam is the connection state, lParam an error number.
  if (OnStatusChange)
    OnStatusChange(this, StatusText(static_cast<unsigned>(Message.WParam & 0xFFFF)));
  if (!RasConnected) RasConnected = Message.WParam == RASCS_Connected;
  DWORD error = static_cast<DWORD>(Message.LParam);
  if (error != 0) {
    LastError = error;
    // After the connection was up there is no dial wait to report to: the error surfaces in
    // whatever loop is processing messages.
    if (RasConnected) RaiseRASError(static_cast<int32_t>(LastError));
  }
}

void TqnRas::ShowError(const std::string& text) {
  MessageBoxA(0, text.c_str(), "Error", MB_OK | MB_ICONERROR);
}

void TqnRas::SetService(const std::string& Value) {
  if (Value.empty()) {
    Service_.clear();
    return;
  }
  if (!RasAvailable()) {
    ShowError("TqnRas component was unable to detect\rRAS on your system.");
    return;
  }
  if (RasConnected) {
    ShowError("This property can be set only before\restablishing the connection");
    return;
  }
  EnumEntries();
  if (Entries->IndexOf(Value) < 0) {  // phone-book names are compared without regard to case
    ShowError("Invalid service name");
    Service_.clear();
    return;
  }
  Service_ = Value;
}

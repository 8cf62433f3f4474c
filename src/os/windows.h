// Stand-ins for the Windows functions the components call: library loading over dlopen,
// temporary files, message boxes, window helpers, string resources and Sleep.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "classlib/messages.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

using BOOL = int;
using DWORD = uint32_t;
using HMODULE = int32_t;  // 0 = none; a loaded module is a small positive number (above 32)
using HINSTANCE = HMODULE;
using FARPROC = void*;

// One numbered text of the string resources (AddStringResources).
struct TStringResource {
  unsigned Id;
  const char* Text;
};

namespace kvwin {

// ---- Library loading ----------------------------------------------------------------------
// "name.dll" maps to the shared library "kv_name.so" (name in lower case) in the module
// directory: $KV_MODULE_DIR when set, otherwise the directory of the executable and its
// ../lib. A module exports its entry points through one table (os/module.h); a missing file,
// a file that is no module, or a library without the table gives 0 and prints nothing. A
// module whose table has the bind entry gets the host's services right after loading.
HMODULE LoadLibraryA(const char* name);
FARPROC GetProcAddress(HMODULE module, const char* name);  // nullptr when not exported
BOOL FreeLibrary(HMODULE module);
inline constexpr unsigned SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr unsigned SEM_NOOPENFILEERRORBOX = 0x8000;
unsigned SetErrorMode(unsigned mode);  // returns the previous mode
// The directories LoadLibraryA looks in for a module, in order: KV_MODULE_DIR alone when it
// is set; otherwise <libkvmail's directory>/kvmail, libkvmail's directory, the executable's
// directory, <executable's directory>/../lib/kvmail and <executable's directory>/../lib.
std::vector<std::string> ModuleSearchDirectories();
// The path LoadLibraryA would open for name: the first directory that holds the module, or
// the first directory looked in when none does (for tests and diagnostics).
std::string ModuleFilePath(const char* name);

// ---- Temporary files ----------------------------------------------------------------------
// $TMPDIR (or /tmp) with a trailing slash; returns its length (0 when it does not fit).
DWORD GetTempPathA(DWORD buffer_length, char* buffer);
// With unique 0: creates a new file "<dir>/<prefix>XXXX.tmp" (four hexadecimal digits) with
// O_CREAT|O_EXCL and mode 0600, retrying on collision; writes its path (MAX_PATH = 260 bytes
// at most) into buffer and returns the number used, 0 on failure.
unsigned GetTempFileNameA(const char* path, const char* prefix, unsigned unique, char* buffer);

// ---- Message boxes --------------------------------------------------------------------------
inline constexpr unsigned MB_OK = 0x0000;
inline constexpr unsigned MB_OKCANCEL = 0x0001;
inline constexpr unsigned MB_YESNO = 0x0004;
inline constexpr unsigned MB_ICONSTOP = 0x0010;  // = MB_ICONERROR
inline constexpr unsigned MB_ICONERROR = 0x0010;
inline constexpr unsigned MB_ICONQUESTION = 0x0020;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x0030;  // = MB_ICONWARNING
inline constexpr unsigned MB_ICONWARNING = 0x0030;
inline constexpr unsigned MB_ICONINFORMATION = 0x0040;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows a message box through the installed presenter and returns the button pressed.
int MessageBoxA(HWND owner, const char* text, const char* caption, unsigned type);
// What shows message boxes: the Qt backend installs one; tests install a recorder. Without
// one the box is written to standard error and answered with its first button.
using MessageBoxPresenter = std::function<int(HWND owner, const std::string& text,
                                              const std::string& caption, unsigned type)>;
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);  // returns the old one

// ---- Windows and resources -----------------------------------------------------------------
// Top-level windows registered by the forms layer under a class name and a caption.
HWND FindWindowA(const char* class_name, const char* window_name);
void RegisterTopLevelWindow(HWND wnd, const std::string& class_name, const std::string& caption);
void UnregisterTopLevelWindow(HWND wnd);
inline LRESULT SendMessageA(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return SendMessage(wnd, msg, wparam, lparam);
}

// The program's string resources: the text numbered id, or "" when there is none.
std::string LoadStr(unsigned id);
// Copies the text into buffer (cut to buffer_max - 1 bytes) and returns its length, 0 when
// there is none. With the handle of a module loaded by LoadLibraryA the text comes from that
// module's string table (os/module.h); any other handle reads the program's resources.
int LoadStringA(HINSTANCE instance, unsigned id, char* buffer, int buffer_max);
// Adds numbered texts to the string resources (each subsystem registers its own table).
void AddStringResources(const TStringResource* table, size_t count);

void Sleep(DWORD milliseconds);

}  // namespace kvwin

KV_PUBLIC_END

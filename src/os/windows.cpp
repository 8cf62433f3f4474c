// Windows functions over POSIX: modules through dlopen, temporary files, message boxes,
// window lookup, string resources.
#include "os/windows.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "classlib/eventloop.h"
#include "classlib/sysutils.h"
#include "os/module.h"

using namespace kvcl;
using namespace kvwin;

namespace {

// Loads modules from a fixed list of directories and keeps the rest of the process-wide state
// behind the Windows-style calls. A library name becomes a path, the opened library's export table
// is recorded under a new handle, and GetProcAddress, LoadStringA and FreeLibrary then work from
// that handle. The module table, the message box presenter and the string resources each have
// their own mutex. None of these mutexes is recursive, so code of a module or a presenter is
// called only after the lock has been released.
struct LoadedModule {
  void* handle = nullptr;
  const KvModuleExport* exports = nullptr;
};

// The lock guards both other fields. Handles count up from 64 and a freed one is not handed out
// again, so a stale handle finds no entry instead of another module's.
struct ModuleTable {
  std::mutex lock;
  std::map<HMODULE, LoadedModule> modules;
  HMODULE next = 0x40;  // numbers below 32 mean failure to the callers
};

// Allocated once and never deleted, so code that runs during process exit can still look up or
// free modules.
ModuleTable& Modules() {
  static ModuleTable* table = new ModuleTable;
  return *table;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string ExecutableDirectory() {
  char path[4096];
  // readlink writes no terminating NUL; the byte held back here leaves room for the one added
  // below.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  return DirectoryOf(path);
}

// The directory of the shared object that holds this code: libkvmail's own directory in an
// installed program, the executable's when the library's objects are linked into it. Empty
// when the loader does not know the object's path.
std::string OwnLibraryDirectory() {
  Dl_info info{};
  // Any function defined in this object would do: dladdr maps its address back to the file it was
  // loaded from.
  if (dladdr(reinterpret_cast<void*>(&LoadLibraryA), &info) == 0 || info.dli_fname == nullptr)
    return "";
  std::string file = info.dli_fname;
  // A bare file name says nothing about the directory. DirectoryOf would turn it into ".", and the
  // search would then depend on the current directory.
  if (file.find('/') == std::string::npos) return "";
  return DirectoryOf(file);
}

// "WSOCK32.DLL" -> "kv_wsock32.so"
std::string ModuleFileName(std::string_view name) {
  std::string base = LowerCase(name);
  size_t slash = base.find_last_of("/\\");
  // Any directory in the name is dropped, so only the search list decides where a module comes
  // from.
  if (slash != std::string::npos) base = base.substr(slash + 1);
  // The size test keeps a bare ".dll" from shrinking to an empty name. A name without the
  // extension passes unchanged, so "wsock32" and "WSOCK32.DLL" give the same file.
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dll") == 0) base.resize(base.size() - 4);
  return "kv_" + base + ".so";
}

bool FileExists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

std::atomic<unsigned> g_error_mode{0};

std::mutex& PresenterLock() {
  static std::mutex lock;
  return lock;
}
// Use the returned reference only while holding PresenterLock. An empty function means that no
// presenter is installed.
MessageBoxPresenter& Presenter() {
  static MessageBoxPresenter* presenter = new MessageBoxPresenter;
  return *presenter;
}

struct TopLevelWindow {
  std::string class_name;
  std::string caption;
};
std::map<HWND, TopLevelWindow>& TopLevelWindows() {
  static auto* windows = new std::map<HWND, TopLevelWindow>;
  return *windows;
}

std::mutex& StringLock() {
  static std::mutex lock;
  return lock;
}
// Holds the pointers from the registered tables, not copies, so those texts must stay in place as
// long as they can be looked up. Access it under StringLock.
std::map<unsigned, const char*>& Strings() {
  static auto* strings = new std::map<unsigned, const char*>;
  return *strings;
}

// The host's message queue and event loop, lent to modules that export a bind function.
const KvHostServices& HostServices() {
  // The initializers are positional and must follow the field order of KvHostServices. The lambdas
  // capture nothing and so convert to plain function pointers; a module's callback and context are
  // wrapped in an inner lambda, so the context must stay valid until the watch, hook or window is
  // removed. Static storage lets a module keep the pointer it is given.
  static const KvHostServices services = {
      sizeof(KvHostServices),
      [](uintptr_t wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
        return PostMessage(wnd, msg, wparam, lparam);
      },
      [](uintptr_t wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
        return SendMessage(wnd, msg, wparam, lparam);
      },
      [](KvHostWindowProcedure procedure, void* context) {
        return AllocateHWnd([procedure, context](TMessage& message) {
          message.Result = procedure(context, message.Msg, message.WParam, message.LParam);
        });
      },
      [](uintptr_t wnd) { DeallocateHWnd(wnd); },
      [](int fd, unsigned events, KvHostWatchCallback callback, void* context) {
        return CurrentEventLoop().AddWatch(
            fd, events, [callback, context](unsigned revents) { callback(context, revents); });
      },
      [](int id, unsigned events) { CurrentEventLoop().SetWatchEvents(id, events); },
      [](int id) { CurrentEventLoop().RemoveWatch(id); },
      [](KvHostBlockHook hook, void* context) {
        return CurrentEventLoop().AddBlockHook([hook, context] { hook(context); });
      },
      [](int id) { CurrentEventLoop().RemoveBlockHook(id); },
  };
  return services;
}

// Stops at the first matching entry. A module without one is simply left unbound, which is no
// error.
void BindHostServices(const KvModuleExport* exports) {
  for (const KvModuleExport* entry = exports; entry->Name != nullptr; ++entry) {
    if (std::strcmp(entry->Name, KV_MODULE_BIND_HOST_FUNCTION) == 0) {
      reinterpret_cast<KvBindHostFunction>(entry->Address)(&HostServices());
      return;
    }
  }
}

}  // namespace

// The result has at least one entry on both paths, and ModuleFilePath relies on that when it takes
// the front.
std::vector<std::string> kvwin::ModuleSearchDirectories() {
  // A directory named in the environment is the only place: tests point it at a provider
  // that lacks a function, or at an empty directory to see a module missing.
  if (const char* dir = std::getenv("KV_MODULE_DIR"); dir != nullptr && *dir != '\0') return {dir};
  std::vector<std::string> dirs;
  // Installed, the modules live in lib/kvmail/ beside libkvmail.so, wherever the prefix is;
  // in the build tree they lie beside the library.
  if (std::string own = OwnLibraryDirectory(); !own.empty()) {
    dirs.push_back(own + "/kvmail");
    dirs.push_back(own);
  }
  std::string exe_dir = ExecutableDirectory();
  dirs.push_back(exe_dir);
  dirs.push_back(exe_dir + "/../lib/kvmail");
  dirs.push_back(exe_dir + "/../lib");
  return dirs;
}

std::string kvwin::ModuleFilePath(const char* name) {
  std::string file = ModuleFileName(name ? name : "");
  std::vector<std::string> dirs = ModuleSearchDirectories();
  for (const std::string& dir : dirs) {
    if (FileExists(dir + "/" + file)) return dir + "/" + file;
  }
  return dirs.front() + "/" + file;
}

HMODULE kvwin::LoadLibraryA(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  std::string path = ModuleFilePath(name);
  // ModuleFilePath returns a path even when no directory holds the module, so the file has to be
  // tested again here.
  if (!FileExists(path)) return 0;
  // RTLD_NOW makes an unresolved symbol fail the load here instead of a later call. RTLD_LOCAL
  // keeps the modules' symbols apart, which matters because they all define a table function of
  // the same name.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return 0;
  auto exports_function =
      reinterpret_cast<KvModuleExportsFunction>(dlsym(handle, KV_MODULE_TABLE_FUNCTION));
  const KvModuleExport* exports = exports_function ? exports_function() : nullptr;
  if (exports == nullptr) {
    dlclose(handle);
    return 0;
  }
  HMODULE module;
  {
    ModuleTable& table = Modules();
    std::lock_guard<std::mutex> guard(table.lock);
    module = table.next++;
    table.modules[module] = LoadedModule{handle, exports};
  }
  // Runs after the lock is released and the module is registered, so a bind function may itself
  // call GetProcAddress or LoadLibraryA without deadlock.
  BindHostServices(exports);
  return module;
}

FARPROC kvwin::GetProcAddress(HMODULE module, const char* name) {
  if (name == nullptr) return nullptr;
  ModuleTable& table = Modules();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.modules.find(module);
  if (it == table.modules.end()) return nullptr;
  // The table lies in the module's own memory, so it and the addresses taken from it are good only
  // while the module stays loaded.
  for (const KvModuleExport* entry = it->second.exports; entry->Name != nullptr; ++entry)
    if (std::strcmp(entry->Name, name) == 0) return entry->Address;
  return nullptr;
}

BOOL kvwin::FreeLibrary(HMODULE module) {
  void* handle = nullptr;
  {
    ModuleTable& table = Modules();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.modules.find(module);
    if (it == table.modules.end()) return 0;
    handle = it->second.handle;
    // The entry goes before the library is closed, so no lookup can reach a table that is already
    // unmapped. Each load made its own entry and its own dlopen reference, so each handle is freed
    // once.
    table.modules.erase(it);
  }
  dlclose(handle);
  return 1;
}

unsigned kvwin::SetErrorMode(unsigned mode) {
  return g_error_mode.exchange(mode);
}

DWORD kvwin::GetTempPathA(DWORD buffer_length, char* buffer) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  // The extra byte is the NUL: "/var/tmp/" has 9 characters, needs a buffer of 10 and returns 9.
  // On failure the buffer is left untouched.
  if (buffer == nullptr || path.size() + 1 > buffer_length) return 0;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

unsigned kvwin::GetTempFileNameA(const char* path, const char* prefix, unsigned unique,
                                 char* buffer) {
  std::string dir = path ? path : "";
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::string lead = std::string(prefix ? prefix : "").substr(0, 3);
  static std::mt19937 generator(static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ getpid()));
  for (int attempt = 0; attempt < 65536; ++attempt) {
    unsigned number = unique != 0 ? unique : (generator() & 0xFFFF);
    // Zero is the failure result, so it is never used as a file number.
    if (number == 0) continue;
    char name[16];
    std::snprintf(name, sizeof name, "%04X.tmp", number & 0xFFFF);
    std::string full = dir + lead + name;
    if (full.size() >= 260) return 0;
    // A number chosen by the caller only forms the name; no file is created or looked for. Prefix
    // "kvmail" with 0x1A2B gives "kvm1A2B.tmp".
    if (unique != 0) {
      std::memcpy(buffer, full.c_str(), full.size() + 1);
      return unique;
    }
    // O_EXCL makes the existence test and the creation one step, so two processes cannot both take
    // the same name. The empty file stays behind to reserve it.
    int fd = open(full.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      std::memcpy(buffer, full.c_str(), full.size() + 1);
      return number;
    }
    // Only a name collision is worth another number; a missing or unwritable directory would fail
    // for every one.
    if (errno != EEXIST) return 0;
  }
  return 0;
}

// Passing an empty function brings back the standard error output, and passing the returned one
// restores the earlier presenter.
MessageBoxPresenter kvwin::SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  std::lock_guard<std::mutex> guard(PresenterLock());
  MessageBoxPresenter previous = std::move(Presenter());
  Presenter() = std::move(presenter);
  return previous;
}

int kvwin::MessageBoxA(HWND owner, const char* text, const char* caption, unsigned type) {
  MessageBoxPresenter presenter;
  {
    std::lock_guard<std::mutex> guard(PresenterLock());
    // Called from a copy outside the lock, so a presenter may open another message box or replace
    // itself.
    presenter = Presenter();
  }
  std::string body = text ? text : "";
  std::string title = caption ? caption : "";
  if (presenter) return presenter(owner, body, title, type);
  std::fprintf(stderr, "%s: %s\n", title.c_str(), body.c_str());
  // The low four bits select the buttons and the icon bits lie above them: MB_YESNO with
  // MB_ICONQUESTION is 0x24, which masks to 4 and answers IDYES.
  switch (type & 0xF) {
    case MB_YESNO:
      return IDYES;
    default:
      return IDOK;
  }
}

// A null argument matches any window, while a given one must match exactly, case included. Among
// several matches the lowest handle wins, since the map is ordered by handle.
HWND kvwin::FindWindowA(const char* class_name, const char* window_name) {
  for (const auto& [wnd, window] : TopLevelWindows()) {
    if (class_name != nullptr && window.class_name != class_name) continue;
    if (window_name != nullptr && window.caption != window_name) continue;
    return wnd;
  }
  return 0;
}

void kvwin::RegisterTopLevelWindow(HWND wnd, const std::string& class_name,
                                   const std::string& caption) {
  TopLevelWindows()[wnd] = TopLevelWindow{class_name, caption};
}

void kvwin::UnregisterTopLevelWindow(HWND wnd) {
  TopLevelWindows().erase(wnd);
}

void kvwin::AddStringResources(const TStringResource* table, size_t count) {
  std::lock_guard<std::mutex> guard(StringLock());
  // A number registered again replaces the earlier text, so the order of registration decides
  // between tables that share one.
  for (size_t i = 0; i < count; ++i) Strings()[table[i].Id] = table[i].Text;
}

std::string kvwin::LoadStr(unsigned id) {
  std::lock_guard<std::mutex> guard(StringLock());
  auto it = Strings().find(id);
  return it == Strings().end() ? std::string() : std::string(it->second);
}

int kvwin::LoadStringA(HINSTANCE instance, unsigned id, char* buffer, int buffer_max) {
  if (buffer == nullptr || buffer_max <= 0) return 0;
  // A loaded module's handle reads the module's own string table (none when it exports no
  // string function); any other handle reads the program's string resources.
  bool is_module;
  {
    ModuleTable& table = Modules();
    std::lock_guard<std::mutex> guard(table.lock);
    // Only the membership test is done under the lock, because GetProcAddress below takes the same
    // mutex.
    is_module = table.modules.count(instance) != 0;
  }
  if (is_module) {
    buffer[0] = '\0';
    FARPROC module_strings = GetProcAddress(instance, KV_MODULE_STRING_FUNCTION);
    if (module_strings == nullptr) return 0;
    reinterpret_cast<KvModuleLoadStringFunction>(module_strings)(id, buffer, buffer_max);
    buffer[buffer_max - 1] = '\0';  // whatever the module wrote, the text ends in the buffer
    // The length is measured in the buffer and the module's own return value is ignored, so the
    // result agrees with the text even when it was cut.
    return static_cast<int>(std::strlen(buffer));
  }
  std::string text = LoadStr(id);
  // One byte is kept for the NUL: "Hello!" with a buffer_max of 5 is stored as "Hell" and returns
  // 4.
  size_t n = text.size() < static_cast<size_t>(buffer_max - 1) ? text.size() : static_cast<size_t>(buffer_max - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// Blocks the calling thread without handling messages, so an event loop on that thread stands
// still meanwhile.
void kvwin::Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

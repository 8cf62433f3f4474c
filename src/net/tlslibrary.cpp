// Loading OpenSSL into the table of its functions, once per process.
#include "net/tlslibrary.h"

#include <dlfcn.h>

#include <string>

namespace {

TTlsLibrary Unusable(const char* File, const char* Reason) {
  TTlsLibrary library;
  library.Failure = std::string("TLS library ") + File +
                    " cannot be loaded: " + (Reason != nullptr ? Reason : "no reason given");
  return library;
}

// Points Function at the symbol Name of Handle; false when the library has no such symbol
// (dlerror then says which).
template <typename Pointer>
bool Resolve(void* Handle, const char* Name, Pointer& Function) {
  void* address = dlsym(Handle, Name);
  Function = reinterpret_cast<Pointer>(address);
  return address != nullptr;
}

TTlsLibrary LoadLibraryFile(const char* File) {
  // The handle is never closed: sessions may call the library until the process ends.
  void* handle = dlopen(File, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Unusable(File, dlerror());
  dlerror();
  // A look-up on the libssl handle also finds libcrypto's functions: libssl needs it.
  TTlsLibrary library;
#define KV_TLS_RESOLVE(Name) \
  if (!Resolve(handle, #Name, library.Name)) return Unusable(File, dlerror());
  KV_TLS_FUNCTIONS(KV_TLS_RESOLVE)
#undef KV_TLS_RESOLVE
  return library;
}

}  // namespace

const TTlsLibrary& TlsLibraryFrom(const char* File) {
  // Never destroyed: a session that a static object frees as the program ends still finds its
  // functions.
  static const TTlsLibrary* const library = new TTlsLibrary(LoadLibraryFile(File));
  return *library;
}

const TTlsLibrary& TlsLibrary() {
  return TlsLibraryFrom(kTlsLibraryFile);
}

// The one export table of a run-time module (a shared library loaded by LoadLibraryA):
// GetProcAddress looks names up in it, so a module exports exactly what its table lists.
#pragma once

#include <cstdint>

#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

struct KvModuleExport {
  const char* Name;
  void* Address;
};

// Every module defines this function; the table ends with {nullptr, nullptr}.
#define KV_MODULE_TABLE_FUNCTION "KvModuleExports"
using KvModuleExportsFunction = const KvModuleExport* (*)();

// A module may also carry a string table: it then exports this function, which copies the
// text numbered id into buffer (cut to buffer_max - 1 bytes, NUL-terminated) and returns its
// length, 0 when the module has no such text. LoadStringA with the module's handle reads it.
#define KV_MODULE_STRING_FUNCTION "KvModuleLoadString"
using KvModuleLoadStringFunction = int (*)(unsigned id, char* buffer, int buffer_max);

// Services the host program lends to a module that posts window messages and watches file
// descriptors (the Winsock provider). Such a module never links the class library itself:
// that would give it a second message queue and a second event loop. A module that exports
// KV_MODULE_BIND_HOST_FUNCTION in its table gets the host's services from LoadLibraryA right
// after loading; they stay valid while the module is loaded. PostMessage may be called from
// any thread, everything else only on the GUI thread.
using KvHostWindowProcedure = intptr_t (*)(void* context, uint32_t msg, uintptr_t wparam,
                                           intptr_t lparam);
using KvHostWatchCallback = void (*)(void* context, unsigned revents);
using KvHostBlockHook = void (*)(void* context);

struct KvHostServices {
  uint32_t Size;  // sizeof(KvHostServices) as the host knows it; fields are only appended
  // classlib/messages.h
  bool (*PostMessage)(uintptr_t wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam);
  intptr_t (*SendMessage)(uintptr_t wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam);
  uintptr_t (*AllocateHWnd)(KvHostWindowProcedure procedure, void* context);
  void (*DeallocateHWnd)(uintptr_t wnd);
  // classlib/eventloop.h: watches on the current event loop (events as EventLoop names them)
  int (*AddWatch)(int fd, unsigned events, KvHostWatchCallback callback, void* context);
  void (*SetWatchEvents)(int id, unsigned events);
  void (*RemoveWatch)(int id);
  // classlib/eventloop.h: hook(context) runs each time the current event loop is about to
  // block waiting for events
  int (*AddBlockHook)(KvHostBlockHook hook, void* context);
  void (*RemoveBlockHook)(int id);
};

#define KV_MODULE_BIND_HOST_FUNCTION "KvBindHost"
using KvBindHostFunction = void (*)(const KvHostServices* services);

KV_PUBLIC_END

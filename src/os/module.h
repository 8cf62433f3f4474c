// The one export table of a run-time module (a shared library loaded by LoadLibraryA):
// GetProcAddress looks names up in it, so a module exports exactly what its table lists.
#pragma once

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

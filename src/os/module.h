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

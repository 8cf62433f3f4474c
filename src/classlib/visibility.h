// What libkvmail exports. The library is built with hidden visibility, and every installed
// header puts its declarations between KV_PUBLIC_BEGIN and KV_PUBLIC_END: what the headers
// declare is exported (with the type information of its classes, which an exception thrown out
// of the library is caught by), everything else stays inside the library.
#pragma once

#define KV_PUBLIC_BEGIN _Pragma("GCC visibility push(default)")
#define KV_PUBLIC_END _Pragma("GCC visibility pop")

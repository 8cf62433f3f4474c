// What the processor the program runs on can do beyond the instructions the build assumes, so
// that code built for more (with __attribute__((target(...)))) is chosen at run time. It sits
// at the bottom of the layers so that the class library's own text scans can use it too.
#pragma once

// True when the processor runs AVX2 instructions.
inline bool CpuHasAvx2() {
#if defined(__x86_64__)
  static const bool have = [] {
    __builtin_cpu_init();  // this may run before the library's own initialisation of it
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
#else
  return false;
#endif
}

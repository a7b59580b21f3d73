// Asking for memory ahead of its use: the one hint the library gives the
// processor that standard C++ has no words for. Not installed.
//
// VELDO_PREFETCH(address) starts loading the cache line that holds
// `address`, for reading, and VELDO_PREFETCH_WRITE(address) for writing
// (the line arrives ready to be stored into); nothing is read or written
// through either, so the address need not be valid. A prefetch changes when
// bytes arrive, never which bytes are read or written, so every frame is the
// same with it or without it. GCC and Clang have __builtin_prefetch; any
// other compiler gets the standard-C++ fallback, which only evaluates the
// address. A macro and not a function: the fillers then compile exactly as
// with the builtin written out (an inline function, even one always inlined,
// changes GCC's register choices in the scan conversion).
#pragma once

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(__PRFCHW__)
// x86's write prefetch (PREFETCHW) is an extension that the baseline does
// not have, so without it __builtin_prefetch(address, 1) becomes a prefetch
// for reading: the line then arrives shared and is taken again from the
// other cores at the store. Lines that other threads have just read (a
// frame's vertices, the rows next to another thread's band) cost that twice.
// Where the processor reports the instruction it is used; it never faults,
// whatever the address.
#include <cpuid.h>

namespace veldo {
inline const bool cpuPrefetchesForWrite = [] {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 8)) != 0;
}();
}  // namespace veldo

#define VELDO_PREFETCH(address) __builtin_prefetch(address)
#define VELDO_PREFETCH_WRITE(address)                                                             \
  do {                                                                                            \
    if (::veldo::cpuPrefetchesForWrite) {                                                         \
      __asm__ volatile("prefetchw %0" : : "m"(*reinterpret_cast<const volatile char*>(address))); \
    } else {                                                                                      \
      __builtin_prefetch(address, 1);                                                             \
    }                                                                                             \
  } while (false)
#elif defined(__GNUC__) || defined(__clang__)
#define VELDO_PREFETCH(address) __builtin_prefetch(address)
#define VELDO_PREFETCH_WRITE(address) __builtin_prefetch(address, 1)
#else
#define VELDO_PREFETCH(address) static_cast<void>(address)
#define VELDO_PREFETCH_WRITE(address) static_cast<void>(address)
#endif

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

#if defined(__GNUC__) || defined(__clang__)
#define VELDO_PREFETCH(address) __builtin_prefetch(address)
#define VELDO_PREFETCH_WRITE(address) __builtin_prefetch(address, 1)
#else
#define VELDO_PREFETCH(address) static_cast<void>(address)
#define VELDO_PREFETCH_WRITE(address) static_cast<void>(address)
#endif

// Force-included into the web build only. Emscripten's C++ library (3.1.6)
// predates std::bit_cast although its compiler has the builtin behind it;
// this supplies the standard function there, so the sources stay standard
// C++20 and need nothing of their own for the page.
#pragma once

#ifdef __cplusplus
#include <bit>
#include <type_traits>

#ifndef __cpp_lib_bit_cast
namespace std {
template <class To, class From>
requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
         is_trivially_copyable_v<From>) constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
#endif

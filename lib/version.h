// Veldo 3D: the library's two text constants.
#pragma once

namespace veldo {

/// The library's version string, printed by the demonstration at start-up.
inline constexpr const char versionString[] = "Veldo 3D Version 1.0.00";

/// One-line notice printed under the version string.
inline constexpr const char noticeString[] =
    "Software 3D rendering into an 8-bit palette frame buffer. Free software.";

}  // namespace veldo

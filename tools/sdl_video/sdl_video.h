// Starting SDL's video for a window that someone can see, shared by the
// demo and the viewer.
#pragma once

#include <string>

namespace veldo::sdl {

/// Initialises SDL's video subsystem for a visible window. Without
/// SDL_VIDEODRIVER only the X11 or Wayland display that is announced is
/// tried, and SDL's memory-only fallbacks (dummy, offscreen) count as no
/// display, unless SDL_VIDEODRIVER names one. On failure SDL is left
/// uninitialised and `error` holds one line, starting "cannot open a
/// window" and naming --headless as the way out.
bool initVisibleVideo(std::string& error);

}  // namespace veldo::sdl

#include "sdl_video.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

namespace veldo::sdl {

bool initVisibleVideo(std::string& error) {
  const std::string advice = "; run with --headless to go without one";
  // SDL_VIDEODRIVER names a driver explicitly (a console or memory-only one,
  // say). Otherwise a window needs an X11 or a Wayland display, and with
  // only one of them announced only that one is tried, so that a failure
  // names it and other libraries add no complaints of their own.
  const bool driverNamed = std::getenv("SDL_VIDEODRIVER") != nullptr;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string display;
  if (!driverNamed) {
    if (x11 == nullptr && wayland == nullptr) {
      error =
          "cannot open a window (no display: neither DISPLAY nor WAYLAND_DISPLAY is set)" + advice;
      return false;
    }
    if (wayland == nullptr) {
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
      display = std::string("the X display ") + x11 + " cannot be reached: ";
    } else if (x11 == nullptr) {
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
      display = std::string("the Wayland display ") + wayland + " cannot be reached: ";
    }
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    error = "cannot open a window (" + display + SDL_GetError() + ")" + advice;
    return false;
  }
  // Failing a real display, SDL falls back to drivers that draw into memory
  // only; a window nobody can see is no window, unless asked for by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool invisible = driver != nullptr && (std::strcmp(driver, "offscreen") == 0 ||
                                               std::strcmp(driver, "dummy") == 0);
  if (invisible && !driverNamed) {
    error = "cannot open a window (no display could be reached)" + advice;
    SDL_Quit();
    return false;
  }
  return true;
}

}  // namespace veldo::sdl

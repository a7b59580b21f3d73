// What the frame loop needs from the machine it runs on: a 320 x 200 display
// of 8-bit palette indices whose 256 colours are set from 6-bit components,
// a wait for the next display refresh, a tick count at 18.2 ticks per second
// and the keyboard. The frame loop and the scene reach the machine only
// through this interface; which layer provides it (a window, memory only, a
// test's fake) is chosen by the program's entry point.
#pragma once

#include <cstdint>
#include <cstring>

namespace veldo::demo {

/// Size of the display, of the frame buffer and of the camera.
inline constexpr int32_t displayWidth = 320;
inline constexpr int32_t displayHeight = 200;
inline constexpr int32_t displayPixels = displayWidth * displayHeight;

/// Character code of the Esc key.
inline constexpr int keyEsc = 27;

class Platform {
 public:
  virtual ~Platform() = default;

  /// Switches to the 320 x 200 graphics display; its screen memory starts
  /// out black. False when no display can be opened: the layer has then
  /// returned to text mode and said why on standard error.
  virtual bool enterGraphicsMode() = 0;
  /// Back to text mode. Called once before the report and on every error
  /// path taken after enterGraphicsMode succeeded.
  virtual void leaveGraphicsMode() = 0;
  /// Returns at the start of the next display refresh. What was staged
  /// since the previous refresh (stageRun) is shown at this one.
  virtual void waitRetrace() = 0;
  /// Sets all 256 colours from 768 bytes (red, green, blue of entry 0, then
  /// of entry 1, ...); only the low six bits of each byte are used.
  virtual void uploadPalette(const uint8_t* palette) = 0;
  /// A free-running 32-bit tick count that advances 18.2 times per second.
  virtual uint32_t readTicks() = 0;
  /// Non-blocking: non-zero when a key press is waiting.
  virtual int keyWaiting() = 0;
  /// Blocking: takes one key press, without echo, and returns its character code.
  virtual int readKey() = 0;

  /// The screen memory: displayWidth x displayHeight bytes, rows of
  /// displayWidth bytes, row 0 at the top. Valid in graphics mode.
  virtual uint8_t* screen() = 0;

  /// Brings `length` pixels of a frame to the display: the palette indices
  /// frame[offset] to frame[offset + length - 1], for the same offsets of
  /// the screen. They are shown at the next waitRetrace, and screen memory
  /// holds them from then on. The frame loop calls it while the frame is
  /// drawn, with runs of one row each, on the threads that drew the rows:
  /// several calls at once, each touching only its own run. So a layer
  /// that shows the picture in colours of its own converts the run here,
  /// while the frame's pixels are still in the cache. The default writes
  /// screen memory at once, for a layer that reads it only after the frame.
  virtual void stageRun(const uint8_t* frame, int32_t offset, int32_t length) {
    std::memcpy(screen() + offset, frame + offset, static_cast<size_t>(length));
  }
  /// Sets every byte of screen memory to 0 at once, and whatever is staged
  /// for the next refresh with it (the key 'c').
  virtual void eraseScreen() { std::memset(screen(), 0, displayPixels); }
};

}  // namespace veldo::demo

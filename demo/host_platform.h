// What the window layer and the headless layer share: screen memory and
// palette kept in memory, ticks from the monotonic clock, the start key from
// the terminal, scripted keys by frame number, and the screen pictures that
// --screenshot and --dump-frames ask for.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif_writer.h"
#include "options.h"
#include "platform.h"

namespace veldo::demo {

/// Holds the continue signal (SIGCONT) pending on the calling thread, and so
/// on every thread it starts afterwards, for the platform's clock to take:
/// that is how the clock leaves out time the process spent stopped. Call it
/// first in main, before any thread starts; HostPlatform calls it too.
void holdContinueSignal();

class HostPlatform : public Platform {
 public:
  explicit HostPlatform(const Options& options);
  ~HostPlatform() override;
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  void uploadPalette(const uint8_t* palette) override;
  uint32_t readTicks() override;
  uint8_t* screen() override { return screen_; }
  /// Into the staged picture, which showStaged brings to screen memory at
  /// the refresh; then convertRun.
  void stageRun(const uint8_t* frame, int32_t offset, int32_t length) override;
  void eraseScreen() override;

  /// The last uploaded palette, 6-bit components.
  const uint8_t* palette() const { return palette_; }
  /// Refreshes seen so far; during frame n of the loop this is n.
  int64_t retraces() const { return retraces_; }
  /// True when a picture could not be written; the program then ends with status 2.
  bool outputFailed() const { return outputFailed_; }

 protected:
  /// Counts the refresh and writes the picture of the frame presented
  /// before it when frames are dumped. Call at the start of waitRetrace.
  void countRetrace();
  /// Writes the last frame's picture and the screenshot. Call from leaveGraphicsMode.
  void writeFinalPictures();
  /// With --gif: the picture of the frame before this refresh is on the
  /// display from `seconds` on (call once per refresh, after countRetrace).
  void captureShown(double seconds);
  /// With --gif: the last frame's picture from `lastSeconds`, the run's end
  /// at `endSeconds`; closes the file. Call from leaveGraphicsMode.
  void finishCapture(double lastSeconds, double endSeconds);
  /// Seconds on the monotonic clock since the platform was made, less the
  /// time the process was stopped (Ctrl-Z) meanwhile.
  double clockSeconds() const;
  /// Clears the screen memory and the staged picture, as setting the
  /// graphics mode does.
  void clearScreen();
  /// Rows first to end - 1 (none when end <= first).
  struct Rows {
    int32_t first, end;
  };
  /// At the refresh: screen memory takes the staged picture. Returns the
  /// rows that were staged since the last time (they may hold the same
  /// bytes as before).
  Rows showStaged();
  /// A layer that shows the picture in colours of its own converts a run
  /// just staged here: `length` pixels of screen row `row` from column
  /// `column`, `indices` their palette indices. Called from stageRun, on
  /// several threads at once, each with a run of its own row.
  virtual void convertRun(const uint8_t* indices, int32_t row, int32_t column, int32_t length) {
    (void)indices, (void)row, (void)column, (void)length;
  }
  /// On a terminal, starts a fresh line, as the return to text mode gave
  /// the report a clean screen; output into a file or pipe is left exact.
  static void returnToTextMode();
  /// Starts the mode's 70 Hz beat that pace() keeps. Call on entering the graphics mode.
  void startRefreshBeat();
  /// Where presenting does not wait for the display (no vsync, or a display
  /// faster than 70 Hz), waits out the rest of the mode's refresh period.
  void pace();
  /// Counts palette uploads, so a layer can tell when the colours changed.
  uint64_t paletteVersion() const { return paletteVersion_; }

  /// A scripted key is due in this frame.
  bool scriptedKeyDue() const;
  /// Takes the next scripted key, due or not; Esc when the script is used up.
  int takeScriptedKey();
  bool scriptLeft() const { return nextKey_ < keys_.size(); }

  const Options& options_;

 private:
  /// The monotonic clock's time since the platform was made, less stopped time.
  std::chrono::nanoseconds runningTime() const;
  void writePicture(const std::string& path);
  void captureScreen(double seconds);
  void reportOutputError(const std::string& error);

  uint8_t screen_[displayPixels] = {};
  uint8_t staged_[displayPixels] = {};     // the picture for the next refresh
  uint8_t rowStaged_[displayHeight] = {};  // rows staged since the last refresh, by row
  uint8_t palette_[768] = {};
  std::vector<ScriptedKey> keys_;
  size_t nextKey_ = 0;
  int64_t retraces_ = 0;
  uint64_t paletteVersion_ = 0;
  bool outputFailed_ = false;
  std::chrono::steady_clock::time_point clockBase_;
  std::chrono::steady_clock::time_point nextRefresh_;
  std::unique_ptr<gif::GifCapture> gif_;  // with --gif
};

}  // namespace veldo::demo

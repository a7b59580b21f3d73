#include "headless_platform.h"

#include "terminal.h"

namespace veldo::demo {

bool HeadlessPlatform::enterGraphicsMode() {
  clearScreen();
  graphics_ = true;
  return true;
}

// Without a display the run keeps the mode's time: a refresh every 1/70 s,
// picture n shown at refresh n + 1.
constexpr double refreshSeconds = 1.0 / 70.0;

void HeadlessPlatform::waitRetrace() {
  countRetrace();
  captureShown(static_cast<double>(retraces() - 1) * refreshSeconds);
  showStaged();
}

void HeadlessPlatform::leaveGraphicsMode() {
  if (!graphics_) return;
  writeFinalPictures();
  const double last = static_cast<double>(retraces()) * refreshSeconds;
  finishCapture(last, last + refreshSeconds);
  graphics_ = false;
  returnToTextMode();
}

int HeadlessPlatform::readKey() {
  // In text mode only the start key is read, from the terminal; in graphics
  // mode the script is the keyboard.
  if (!graphics_) return readStartKey();
  return takeScriptedKey();
}

}  // namespace veldo::demo

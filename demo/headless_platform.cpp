#include "headless_platform.h"

#include "terminal.h"

namespace veldo::demo {

bool HeadlessPlatform::enterGraphicsMode() {
  clearScreen();
  graphics_ = true;
  return true;
}

void HeadlessPlatform::leaveGraphicsMode() {
  if (!graphics_) return;
  writeFinalPictures();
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

#include "browser_platform.h"

#include <emscripten.h>

#include <cstdio>
#include <cstring>

#include "png_writer.h"

namespace veldo::demo {
namespace {

// putImageData straight from the module's memory: the ImageData is made once
// over the picture's bytes (the memory does not grow, so it stays valid).
EM_JS(void, putCanvasPixels, (const uint32_t* pixels, int width, int height), {
  let canvas = Module.veldoCanvas;
  if (!canvas.veldoImage) {
    canvas.veldoContext = canvas.getContext('2d');
    canvas.veldoImage = new ImageData(
        new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4), width, height);
  }
  canvas.veldoContext.putImageData(canvas.veldoImage, 0, 0);
});

EM_JS(void, clearCanvas, (), {
  let canvas = Module.veldoCanvas;
  canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
});

// The key script's name of a key the page hands on.
std::string keyName(int code) {
  switch (code) {
    case keyEsc:
      return "esc";
    case ' ':
      return "space";
    case ',':
      return "comma";
    case '+':
      return "plus";
    case '-':
      return "minus";
    case '=':
      return "equals";
    case 13:
      return "enter";
    case 9:
      return "tab";
    default:
      return std::string(1, static_cast<char>(code));
  }
}

}  // namespace

BrowserPlatform::BrowserPlatform(std::vector<ScriptedKey> keys)
    : script_(std::move(keys)), clockBase_(emscripten_get_now()) {}

bool BrowserPlatform::enterGraphicsMode() {
  std::memset(screen_, 0, sizeof screen_);
  clearCanvas();
  return true;
}

void BrowserPlatform::leaveGraphicsMode() {
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void BrowserPlatform::uploadPalette(const uint8_t* palette) {
  for (int i = 0; i < 768; ++i) palette_[i] = palette[i] & 63;
  paletteChanged_ = true;
}

uint32_t BrowserPlatform::readTicks() {
  // performance.now() in milliseconds; 18.2 ticks per second are 182 ticks
  // every 10^7 microseconds.
  const auto us = static_cast<uint64_t>((emscripten_get_now() - clockBase_) * 1000.0);
  return static_cast<uint32_t>(us * 182u / 10000000u);
}

int BrowserPlatform::keyWaiting() {
  const bool scripted = nextScripted_ < script_.size() && script_[nextScripted_].frame <= retraces_;
  return scripted || !typed_.empty() ? 1 : 0;
}

int BrowserPlatform::readKey() {
  int code = keyEsc;
  if (nextScripted_ < script_.size() && script_[nextScripted_].frame <= retraces_) {
    code = script_[nextScripted_++].key;
  } else if (!typed_.empty()) {
    code = typed_.front();
    typed_.pop_front();
  }
  if (!keysRead_.empty()) keysRead_ += ',';
  keysRead_ += std::to_string(retraces_) + ":" + keyName(code);
  return code;
}

void BrowserPlatform::showScreen() {
  if (paletteChanged_) {
    // Bytes red, green, blue, alpha in memory, as ImageData holds them.
    for (int i = 0; i < 256; ++i) {
      colours_[i] = uint32_t{widenComponent(palette_[3 * i])} |
                    uint32_t{widenComponent(palette_[3 * i + 1])} << 8 |
                    uint32_t{widenComponent(palette_[3 * i + 2])} << 16 | 0xFF000000u;
    }
    paletteChanged_ = false;
  }
  for (int i = 0; i < displayPixels; ++i) pixels_[i] = colours_[screen_[i]];
  putCanvasPixels(pixels_, displayWidth, displayHeight);
}

}  // namespace veldo::demo

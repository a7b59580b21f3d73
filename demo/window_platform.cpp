#include "window_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "png_writer.h"
#include "sdl_video.h"
#include "terminal.h"

namespace veldo::demo {
namespace {

void reportNoWindow(const char* what) {
  std::fprintf(stderr,
               "veldo-demo: cannot open a window (%s: %s); run with --headless to go without one\n",
               what, SDL_GetError());
}

// The factor that fits the usable area (the desktop less panels and docks)
// of the display the window is centred on.
int defaultScale(Aspect aspect) {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
  return fittingScale(usable.w, usable.h, aspect);
}

}  // namespace

int windowHeight(int scale, Aspect aspect) {
  return aspect == Aspect::fourThree ? displayWidth * scale * 3 / 4 : displayHeight * scale;
}

int fittingScale(int width, int height, Aspect aspect) {
  int scale = aspect == Aspect::fourThree ? maxFittingScale : 3;
  while (scale > 1 && (displayWidth * scale > width || windowHeight(scale, aspect) > height)) {
    --scale;
  }
  return scale;
}

int sourceRow(int windowRow, int rows) {
  // The centre of the window row, in frame rows: (row + 1/2) * 200 / rows.
  return static_cast<int>((2 * int64_t{windowRow} + 1) * displayHeight / (2 * int64_t{rows}));
}

WindowPlatform::~WindowPlatform() {
  closeWindow();
  if (connected_) SDL_Quit();
}

bool WindowPlatform::connect(std::string& error) {
  connected_ = sdl::initVisibleVideo(error);
  return connected_;
}

bool WindowPlatform::enterGraphicsMode() {
  const int scale = options_.scale != 0 ? options_.scale : defaultScale(options_.aspect);
  const int w = displayWidth * scale;
  const int h = windowHeight(scale, options_.aspect);
  // Nearest-neighbour scaling keeps the pixels crisp.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  window_ = SDL_CreateWindow("Veldo 3D", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, 0);
  if (window_ == nullptr) {
    reportNoWindow("window");
    returnToTextMode();
    return false;
  }
  const Uint32 vsync = options_.vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | vsync);
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (renderer_ != nullptr && options_.aspect == Aspect::square) {
    SDL_RenderSetLogicalSize(renderer_, displayWidth, displayHeight);
    SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
    textureRows_ = displayHeight;
  } else if (renderer_ != nullptr) {
    // 4:3: the texture holds the window's rows, each a copy of the frame row
    // at its centre; the renderer only widens the columns by the whole factor.
    int outW = w, outH = h;
    SDL_GetRendererOutputSize(renderer_, &outW, &outH);
    const int fit = std::max(1, std::min(outW / displayWidth, outH * 4 / (3 * displayWidth)));
    textureRows_ = windowHeight(fit, Aspect::fourThree);
    target_ = SDL_Rect{(outW - displayWidth * fit) / 2, (outH - textureRows_) / 2,
                       displayWidth * fit, textureRows_};
  }
  if (renderer_ != nullptr) {
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 displayWidth, textureRows_);
  }
  if (texture_ == nullptr) {
    reportNoWindow(renderer_ == nullptr ? "renderer" : "texture");
    closeWindow();
    returnToTextMode();
    return false;
  }
  for (int y = textureRows_ - 1; y >= 0; --y) {
    firstRow_[textureRows_ == displayHeight ? y : sourceRow(y, textureRows_)] = y;
  }
  firstRow_[displayHeight] = textureRows_;
  pixels_.assign(static_cast<size_t>(displayWidth) * static_cast<size_t>(textureRows_), 0);
  convertAll_ = true;
  clearScreen();
  // The first present builds the colour table from whatever palette the
  // scene has uploaded by then, whichever version that is.
  colorsBuilt_ = false;
  SDL_StartTextInput();
  terminal_.begin();
  startRefreshBeat();
  return true;
}

void WindowPlatform::leaveGraphicsMode() {
  if (window_ == nullptr) return;
  writeFinalPictures();
  // The last picture is up since the last refresh, for that refresh at least.
  finishCapture(shownAt_, std::max(clockSeconds(), shownAt_ + 1.0 / 70.0));
  terminal_.end();
  SDL_StopTextInput();
  closeWindow();
  returnToTextMode();
}

void WindowPlatform::closeWindow() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
}

void WindowPlatform::waitRetrace() {
  countRetrace();
  captureShown(shownAt_);  // the picture put up at the last refresh
  pumpEvents();
  pace();
  present();
  shownAt_ = clockSeconds();
}

void WindowPlatform::eraseScreen() {
  HostPlatform::eraseScreen();
  convertAll_ = true;
}

// The rows of the texture that show frame row `row`, from `column` on: the
// first converted through the colour table, the others copies of it.
void WindowPlatform::convertRun(const uint8_t* indices, int32_t row, int32_t column,
                                int32_t length) {
  if (pixels_.empty()) return;
  uint32_t* const first = pixels_.data() + firstRow_[row] * displayWidth + column;
  veldo::toScreenColors(colors_, indices, first, length);
  for (int y = firstRow_[row] + 1; y < firstRow_[row + 1]; ++y) {
    std::memcpy(pixels_.data() + y * displayWidth + column, first,
                static_cast<size_t>(length) * sizeof(uint32_t));
  }
}

// Up goes what was staged since the last refresh, already in the window's
// colours; all of it again when the colours changed (a new palette recolours
// every pixel on the screen, as the display's own colour registers would) or
// the screen was erased.
void WindowPlatform::present() {
  const Rows staged = showStaged();
  if (!colorsBuilt_ || colorsVersion_ != paletteVersion()) {
    const uint8_t* p = palette();
    uint32_t pixels[256];
    for (int i = 0; i < 256; ++i) {
      pixels[i] = 0xff000000u | (uint32_t{widenComponent(p[3 * i])} << 16) |
                  (uint32_t{widenComponent(p[3 * i + 1])} << 8) | widenComponent(p[3 * i + 2]);
    }
    veldo::setScreenColors(colors_, pixels);
    colorsVersion_ = paletteVersion();
    colorsBuilt_ = true;
    convertAll_ = true;
  }
  constexpr int pitch = displayWidth * sizeof(uint32_t);
  if (convertAll_) {
    for (int32_t r = 0; r < displayHeight; ++r) {
      convertRun(screen() + r * displayWidth, r, 0, displayWidth);
    }
    SDL_UpdateTexture(texture_, nullptr, pixels_.data(), pitch);
    convertAll_ = false;
  } else if (staged.end > staged.first) {
    const int top = firstRow_[staged.first];
    const SDL_Rect rows{0, top, displayWidth, firstRow_[staged.end] - top};
    SDL_UpdateTexture(texture_, &rows, pixels_.data() + top * displayWidth, pitch);
  }
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr,
                 options_.aspect == Aspect::square ? nullptr : &target_);
  SDL_RenderPresent(renderer_);
}

void WindowPlatform::pushKey(int key) {
  if (keyCount_ == static_cast<int>(std::size(keys_))) return;  // typed far ahead: dropped
  keys_[(keyHead_ + keyCount_) % std::size(keys_)] = key;
  ++keyCount_;
}

void WindowPlatform::handleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:  // closing the window ends the run like Esc, with a report
      pushKey(keyEsc);
      break;
    case SDL_KEYDOWN:
      // Printable keys arrive as text (below), whatever the keyboard layout;
      // here only the keys that type no text.
      switch (event.key.keysym.sym) {
        case SDLK_ESCAPE:
          pushKey(keyEsc);
          break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
          pushKey(13);
          break;
        case SDLK_BACKSPACE:
          pushKey(8);
          break;
        case SDLK_TAB:
          pushKey(9);
          break;
        default:
          break;
      }
      break;
    case SDL_TEXTINPUT:
      for (const char* c = event.text.text; *c != '\0'; ++c) {
        auto code = static_cast<unsigned char>(*c);
        if (code >= 32 && code < 127) pushKey(code);
      }
      break;
    default:
      break;
  }
}

void WindowPlatform::pumpEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) handleEvent(event);
  for (int key = terminal_.poll(); key >= 0; key = terminal_.poll()) pushKey(key);
}

int WindowPlatform::keyWaiting() {
  pumpEvents();
  return scriptedKeyDue() || keyCount_ > 0 ? 1 : 0;
}

int WindowPlatform::readKey() {
  if (window_ == nullptr) return readStartKey();
  // A scripted key keeps its frame; typed keys wait for the next free one.
  if (scriptedKeyDue()) return takeScriptedKey();
  pumpEvents();
  while (keyCount_ == 0) {
    // The terminal wakes no SDL wait, so wait in short steps.
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 10) != 0) handleEvent(event);
    for (int key = terminal_.poll(); key >= 0; key = terminal_.poll()) pushKey(key);
  }
  int key = keys_[keyHead_];
  keyHead_ = (keyHead_ + 1) % static_cast<int>(std::size(keys_));
  --keyCount_;
  return key;
}

}  // namespace veldo::demo

// A platform for driving the frame loop in tests: screen memory in memory,
// ticks and keys scripted, and a record of what the loop asked for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

namespace veldo::demo::testing {

class FakePlatform : public Platform {
 public:
  struct Key {
    int64_t frame;  // available from this frame on
    int code;
  };

  std::vector<uint32_t> ticks = {0};  // readTicks answers these in turn, then repeats the last
  std::vector<Key> keys;              // handed out in order, each once its frame has come
  bool enterSucceeds = true;

  // What happened: S the start key, E enter, L leave, W waitRetrace,
  // P uploadPalette, T readTicks, K readKey in graphics mode.
  std::string log;
  int64_t retraces = 0;
  std::vector<int> screenLitAtRetrace;  // non-zero screen bytes when each waitRetrace began
  std::vector<uint8_t> lastPalette;
  uint8_t screenMemory[displayPixels] = {};
  uint8_t staged[displayPixels] = {};  // brought to screenMemory at the next waitRetrace

  bool enterGraphicsMode() override {
    log += 'E';
    if (!enterSucceeds) return false;
    graphics = true;
    std::fill(std::begin(screenMemory), std::end(screenMemory), uint8_t{0});
    std::fill(std::begin(staged), std::end(staged), uint8_t{0});
    return true;
  }
  void leaveGraphicsMode() override {
    log += 'L';
    graphics = false;
  }
  void waitRetrace() override {
    log += 'W';
    ++retraces;
    screenLitAtRetrace.push_back(litPixels());
    // What was staged is shown from this refresh on.
    std::copy(std::begin(staged), std::end(staged), std::begin(screenMemory));
  }
  void uploadPalette(const uint8_t* palette) override {
    log += 'P';
    lastPalette.assign(palette, palette + 768);
  }
  uint32_t readTicks() override {
    log += 'T';
    uint32_t t = ticks[std::min(tickIndex, ticks.size() - 1)];
    ++tickIndex;
    return t;
  }
  int keyWaiting() override { return nextKey < keys.size() && keys[nextKey].frame <= retraces; }
  int readKey() override {
    if (!graphics) {
      log += 'S';
      return 'q';  // the start key's code is not used
    }
    log += 'K';
    if (nextKey >= keys.size()) return keyEsc;
    return keys[nextKey++].code;
  }
  uint8_t* screen() override { return screenMemory; }
  void stageRun(const uint8_t* frame, int32_t offset, int32_t length) override {
    std::copy_n(frame + offset, length, staged + offset);
  }
  void eraseScreen() override {
    std::fill(std::begin(screenMemory), std::end(screenMemory), uint8_t{0});
    std::fill(std::begin(staged), std::end(staged), uint8_t{0});
  }

  int litPixels() const {
    return static_cast<int>(std::count_if(std::begin(screenMemory), std::end(screenMemory),
                                          [](uint8_t v) { return v != 0; }));
  }

 private:
  bool graphics = false;
  size_t tickIndex = 0;
  size_t nextKey = 0;
};

}  // namespace veldo::demo::testing

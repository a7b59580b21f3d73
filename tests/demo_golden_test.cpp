// Checksums of whole demo frames, one for every state the keys reach. Any
// change to a filler's arithmetic, the lighting, the palette build or the
// readers shows up here. Each picture was looked at before it was recorded.
//
// When a change is intended: run
//   VELDO_UPDATE_GOLDEN=1 build/dev/bin/veldo-tests --gtest_filter='DemoGolden*'
// which prints the new table, and check the pictures it writes (see below)
// before pasting it in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "demo_fake_platform.h"
#include "frame_loop.h"
#include "png_writer.h"
#include "scene.h"

namespace veldo::demo {
namespace {

// FNV-1a over the screen memory and the uploaded 6-bit palette.
uint64_t frameHash(const uint8_t* screen, const std::vector<uint8_t>& palette) {
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  };
  for (int i = 0; i < displayPixels; ++i) mix(screen[i]);
  for (uint8_t b : palette) mix(b);
  return h;
}

// Hashes the screen at chosen frames: the screen that a retrace starts with
// holds the frame presented just before it.
class RecordingPlatform : public testing::FakePlatform {
 public:
  std::map<int64_t, uint64_t> wanted;  // frame -> hash
  std::map<int64_t, std::string> pictures;
  std::string pictureDir;
  void waitRetrace() override {
    const int64_t shown = retraces;  // frames presented so far
    FakePlatform::waitRetrace();
    auto it = wanted.find(shown);
    if (it == wanted.end()) return;
    it->second = frameHash(screenMemory, lastPalette);
    if (!pictureDir.empty()) {
      std::string error;
      const std::string path = pictureDir + "/golden-" + std::to_string(shown) + ".png";
      writeIndexedPng(path, screenMemory, displayWidth, displayHeight, lastPalette.data(), error);
      pictures[shown] = path;
    }
  }
};

struct Checkpoint {
  int64_t frame;
  const char* state;  // what the keys pressed before this frame have made of the scene
  uint64_t hash;
};

// Keys: one per state, each read at the end of the frame given, so that it
// shows from the next frame on; every checkpoint comes eight frames later.
const std::vector<std::pair<int64_t, int>> kKeys = {
    {11, '1'},  {21, '1'},  {31, 'e'},  {41, 't'},    {51, '1'},  {61, 'e'},
    {71, '1'},  {81, '1'},  {91, '2'},  {101, '2'},   {111, 'l'}, {121, '2'},
    {131, 'z'}, {141, 'c'}, {151, 't'}, {160, keyEsc}};

const Checkpoint kCheckpoints[] = {
    {10, "texture, Gouraud; translucent flat sphere; depth buffer", 0x6194437a923d91b8ull},
    {20, "texture unshaded", 0x2427f2f5c9313175ull},
    {30, "texture flat", 0x54e72784dae2c555ull},
    {40, "texture plus environment map", 0x14f6585421e3b2a1ull},
    {50, "environment map flat", 0x3abbf1f37c68b2aeull},
    {60, "environment map Gouraud", 0x4cf7246f9a262e33ull},
    {70, "solid Gouraud", 0x5b24546f68a4fbe8ull},
    {80, "solid unshaded", 0xca87cd1534a98fa7ull},
    {90, "solid flat", 0x011d38f0e0d46994ull},
    {100, "translucent Gouraud sphere", 0x6affd1f73ea71fbfull},
    {110, "translucent unshaded sphere", 0xa1dba49d41c6225eull},
    {120, "opaque unshaded sphere", 0x13e374470e743fe3ull},
    {130, "opaque flat sphere", 0x69cbadc45256578aull},
    {140, "no depth buffer: sorted far to near", 0x755816fb8f282966ull},
    {150, "frame buffer not erased", 0x093f9d6f0e6df783ull},
    {159, "texture again, trails kept", 0x20098f2ce94d8e48ull},
};

TEST(DemoGolden, EveryKeyStateDrawsTheRecordedFrame) {
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(VELDO_ASSET_DIR);
  RecordingPlatform platform;
  for (const auto& [frame, key] : kKeys) platform.keys.push_back({frame, key});
  for (const Checkpoint& c : kCheckpoints) platform.wanted[c.frame] = 0;
  const bool update = std::getenv("VELDO_UPDATE_GOLDEN") != nullptr;
  bool mismatch = false;
  ::testing::internal::CaptureStdout();
  const int status = runFrameLoop(platform, demoScene());
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  for (const Checkpoint& c : kCheckpoints) {
    if (platform.wanted[c.frame] != c.hash) mismatch = true;
  }
  if (mismatch || update) {
    // Run again writing the pictures, next to the executable's assets.
    RecordingPlatform again;
    again.keys = platform.keys;
    again.wanted = platform.wanted;
    again.pictureDir = std::string(VELDO_ASSET_DIR) + "/golden-actual";
    std::filesystem::create_directories(again.pictureDir);
    ::testing::internal::CaptureStdout();
    runFrameLoop(again, demoScene());
    ::testing::internal::GetCapturedStdout();
    std::printf("Actual frames written to %s; table:\n", again.pictureDir.c_str());
    for (const Checkpoint& c : kCheckpoints) {
      std::printf("    {%lld, \"%s\", 0x%016llxull},\n", static_cast<long long>(c.frame), c.state,
                  static_cast<unsigned long long>(platform.wanted[c.frame]));
    }
  }
  std::filesystem::current_path(saved);
  for (const Checkpoint& c : kCheckpoints) {
    EXPECT_EQ(platform.wanted[c.frame], c.hash) << "frame " << c.frame << ": " << c.state;
  }
}

// Drawing on several threads changes nothing: every checkpoint frame is the
// recorded one for every thread count of the demo's frame context.
TEST(DemoGolden, EveryThreadCountDrawsTheRecordedFrames) {
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(VELDO_ASSET_DIR);
  FrameContext& frame = defaultFrameContext();
  for (int threads : {2, 3, 7, 16}) {
    frame.threads = threads;
    RecordingPlatform platform;
    for (const auto& [f, key] : kKeys) platform.keys.push_back({f, key});
    for (const Checkpoint& c : kCheckpoints) platform.wanted[c.frame] = 0;
    ::testing::internal::CaptureStdout();
    const int status = runFrameLoop(platform, demoScene());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    for (const Checkpoint& c : kCheckpoints) {
      EXPECT_EQ(platform.wanted[c.frame], c.hash)
          << threads << " threads, frame " << c.frame << ": " << c.state;
    }
  }
  frame.threads = 1;
  std::filesystem::current_path(saved);
}

}  // namespace
}  // namespace veldo::demo

// Checksums of whole demo frames, one for every state the keys reach. Any
// change to a filler's arithmetic, the lighting, the palette build or the
// readers shows up here. The hashes decide; the pictures they stand for are
// kept beside them as tests/golden/frame-NNN.png (palette PNGs written by the
// demo's own PNG writer), and each was looked at before it was recorded.
//
// On a failure the test writes, into build/<preset>/bin/golden-actual/, the
// frame it drew (frame-NNN.png) and a difference picture (frame-NNN-diff.png:
// the expected frame in dim grey, every pixel that differs in magenta).
//
// Regenerating, after an intended change to the pictures (or after taking
// another branch's new hashes), is one command:
//   VELDO_UPDATE_GOLDEN=1 build/dev/bin/veldo-tests --gtest_filter='DemoGolden*'
// It rewrites tests/golden/*.png from the frames drawn now and prints the
// table of hashes; look at the pictures, and paste the table below if it
// changed. The test also fails when a stored picture no longer matches its
// hash, so that the two cannot drift apart.
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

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

/// One frame as the display had it: palette indices and the 6-bit palette.
struct Picture {
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette;
};

// Keeps the screen at chosen frames: the screen that a retrace starts with
// holds the frame presented just before it.
class RecordingPlatform : public testing::FakePlatform {
 public:
  std::map<int64_t, Picture> pictures;  // frame -> picture, for the frames wanted
  void waitRetrace() override {
    // Until the refresh the screen shows what the last one brought up.
    auto it = pictures.find(retraces);  // frames shown so far
    if (it != pictures.end()) {
      it->second.pixels.assign(screenMemory, screenMemory + displayPixels);
      it->second.palette = lastPalette;
    }
    FakePlatform::waitRetrace();
  }
};

/// Reads an indexed PNG: its indices and its 8-bit palette. False if the
/// file is missing or not a 256-entry indexed picture of the display's size.
bool readIndexedPng(const std::string& path, std::vector<uint8_t>& pixels, spng_plte& plte) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) return false;
  int rc = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  if (rc == 0) rc = spng_get_ihdr(ctx, &ihdr);
  if (rc == 0 && (ihdr.color_type != SPNG_COLOR_TYPE_INDEXED || ihdr.bit_depth != 8 ||
                  ihdr.width != displayWidth || ihdr.height != displayHeight)) {
    rc = -1;
  }
  size_t size = 0;
  if (rc == 0) rc = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
  if (rc == 0) {
    pixels.resize(size);
    rc = spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_PNG, 0);
  }
  if (rc == 0) rc = spng_get_plte(ctx, &plte);
  spng_ctx_free(ctx);
  return rc == 0 && plte.n_entries == 256 && pixels.size() == displayPixels;
}

/// The colour of one pixel as the display shows it.
struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
Rgb shown(const Picture& p, int i) {
  const uint8_t* c = &p.palette[3 * p.pixels[i]];
  return {widenComponent(c[0]), widenComponent(c[1]), widenComponent(c[2])};
}
Rgb shown(const std::vector<uint8_t>& pixels, const spng_plte& plte, int i) {
  const spng_plte_entry& e = plte.entries[pixels[i]];
  return {e.red, e.green, e.blue};
}

/// Pixels whose colour differs between the drawn frame and a stored one.
int differingPixels(const Picture& got, const std::vector<uint8_t>& pixels, const spng_plte& plte) {
  int n = 0;
  for (int i = 0; i < displayPixels; ++i) n += !(shown(got, i) == shown(pixels, plte, i));
  return n;
}

/// True when the stored picture is exactly the drawn one: same indices, same
/// palette.
bool samePicture(const Picture& got, const std::vector<uint8_t>& pixels, const spng_plte& plte) {
  if (pixels != got.pixels) return false;
  for (int i = 0; i < 256; ++i) {
    const uint8_t* c = &got.palette[3 * i];
    const spng_plte_entry& e = plte.entries[i];
    if (e.red != widenComponent(c[0]) || e.green != widenComponent(c[1]) ||
        e.blue != widenComponent(c[2])) {
      return false;
    }
  }
  return true;
}

/// The difference picture: the expected frame in dim grey, the pixels that
/// differ in magenta (palette entry 255).
bool writeDifference(const std::string& path, const Picture& got,
                     const std::vector<uint8_t>& pixels, const spng_plte& plte,
                     std::string& error) {
  std::vector<uint8_t> palette(768, 0);
  for (int i = 0; i < 64; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = i;
  palette[3 * 255] = 63, palette[3 * 255 + 2] = 63;
  std::vector<uint8_t> diff(displayPixels);
  for (int i = 0; i < displayPixels; ++i) {
    const Rgb want = shown(pixels, plte, i);
    const int grey = (want.r * 30 + want.g * 59 + want.b * 11) / 100;  // 0..255
    diff[i] = shown(got, i) == want ? static_cast<uint8_t>(grey / 8) : uint8_t{255};
  }
  return writeIndexedPng(path, diff.data(), displayWidth, displayHeight, palette.data(), error);
}

/// Puts the working directory back however the test ends.
struct WorkingDirectory {
  std::filesystem::path saved = std::filesystem::current_path();
  explicit WorkingDirectory(const std::filesystem::path& to) { std::filesystem::current_path(to); }
  ~WorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(saved, ignored);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
};

std::string goldenPath(int64_t frame) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%03lld.png", static_cast<long long>(frame));
  return std::string(VELDO_SOURCE_DIR) + "/tests/golden/" + name;
}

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
    {10, "texture, Gouraud; translucent flat sphere; depth buffer", 0x14c8979038441c0cull},
    {20, "texture unshaded", 0x5335e52932521a9full},
    {30, "texture flat", 0x8845316df3b4276full},
    {40, "texture plus environment map", 0x0b291de075d338acull},
    {50, "environment map flat", 0xeaa478ee3e48519full},
    {60, "environment map Gouraud", 0x07fafa156fbc8ddaull},
    {70, "solid Gouraud", 0x3e3605c40d523c3aull},
    {80, "solid unshaded", 0xcbaafe431d87b57eull},
    {90, "solid flat", 0x6b4fa431366019a6ull},
    {100, "translucent Gouraud sphere", 0xd544acb8b5978f27ull},
    {110, "translucent unshaded sphere", 0x1ba312cc0963e89bull},
    {120, "opaque unshaded sphere", 0x36d2e38d0ec595c0ull},
    {130, "opaque flat sphere", 0x52d78ff2a81db217ull},
    {140, "no depth buffer: sorted far to near", 0xd1a2ad619ae632c1ull},
    {150, "frame buffer not erased", 0x0a8ac0e31e7ebafbull},
    {159, "texture again, trails kept", 0x9796d7b6021d5af0ull},
};

TEST(DemoGolden, EveryKeyStateDrawsTheRecordedFrame) {
  RecordingPlatform platform;
  for (const auto& [frame, key] : kKeys) platform.keys.push_back({frame, key});
  for (const Checkpoint& c : kCheckpoints) platform.pictures[c.frame] = Picture{};
  {
    const WorkingDirectory inAssets(VELDO_ASSET_DIR);
    ::testing::internal::CaptureStdout();
    const int status = runFrameLoop(platform, demoScene());
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
  }

  const bool update = std::getenv("VELDO_UPDATE_GOLDEN") != nullptr;
  const std::string actualDir = std::string(VELDO_ASSET_DIR) + "/golden-actual";
  std::error_code ignored;
  std::filesystem::remove_all(actualDir, ignored);  // only this run's pictures
  bool mismatch = false;
  for (const Checkpoint& c : kCheckpoints) {
    SCOPED_TRACE(::testing::Message() << "frame " << c.frame << ": " << c.state);
    const Picture& got = platform.pictures[c.frame];
    ASSERT_EQ(got.pixels.size(), static_cast<size_t>(displayPixels)) << "frame never shown";
    const uint64_t hash = frameHash(got.pixels.data(), got.palette);
    const std::string golden = goldenPath(c.frame);
    std::vector<uint8_t> pixels;
    spng_plte plte{};
    const bool stored = readIndexedPng(golden, pixels, plte);
    std::string error;
    if (update) {
      std::filesystem::create_directories(std::filesystem::path(golden).parent_path());
      EXPECT_TRUE(writeIndexedPng(golden, got.pixels.data(), displayWidth, displayHeight,
                                  got.palette.data(), error))
          << error;
    } else if (hash == c.hash) {
      EXPECT_TRUE(stored && samePicture(got, pixels, plte))
          << golden << " is missing or does not show the recorded frame; regenerate it";
    }
    if (hash == c.hash) continue;
    mismatch = true;
    std::filesystem::create_directories(actualDir);
    const std::string base = actualDir + "/" + std::filesystem::path(golden).stem().string();
    EXPECT_TRUE(writeIndexedPng(base + ".png", got.pixels.data(), displayWidth, displayHeight,
                                got.palette.data(), error))
        << error;
    std::string picture = "the drawn frame is " + base + ".png";
    if (stored) {
      EXPECT_TRUE(writeDifference(base + "-diff.png", got, pixels, plte, error)) << error;
      picture += "; " + std::to_string(differingPixels(got, pixels, plte)) +
                 " pixels differ from " + golden + ", shown in " + base + "-diff.png";
    }
    ADD_FAILURE() << "hash 0x" << std::hex << hash << ", recorded 0x" << c.hash << std::dec << "; "
                  << picture;
  }
  if (mismatch || update) {
    std::printf("Table of the frames drawn now:\n");
    for (const Checkpoint& c : kCheckpoints) {
      const Picture& got = platform.pictures[c.frame];
      std::printf("    {%lld, \"%s\", 0x%016llxull},\n", static_cast<long long>(c.frame), c.state,
                  static_cast<unsigned long long>(frameHash(got.pixels.data(), got.palette)));
    }
  }
}

// Drawing on several threads changes nothing: every checkpoint frame is the
// recorded one for every thread count of the demo's frame context.
TEST(DemoGolden, EveryThreadCountDrawsTheRecordedFrames) {
  const WorkingDirectory inAssets(VELDO_ASSET_DIR);
  FrameContext& frame = defaultFrameContext();
  struct OneThreadAfter {
    FrameContext& frame;
    ~OneThreadAfter() { frame.setThreads(1); }
  } restore{frame};
  for (int threads : {2, 3, 7, 16}) {
    frame.setThreads(threads);
    RecordingPlatform platform;
    for (const auto& [f, key] : kKeys) platform.keys.push_back({f, key});
    for (const Checkpoint& c : kCheckpoints) platform.pictures[c.frame] = Picture{};
    ::testing::internal::CaptureStdout();
    const int status = runFrameLoop(platform, demoScene());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    for (const Checkpoint& c : kCheckpoints) {
      const Picture& got = platform.pictures[c.frame];
      ASSERT_EQ(got.pixels.size(), static_cast<size_t>(displayPixels)) << "frame never shown";
      EXPECT_EQ(frameHash(got.pixels.data(), got.palette), c.hash)
          << threads << " threads, frame " << c.frame << ": " << c.state;
    }
  }
}

}  // namespace
}  // namespace veldo::demo

/*
 * Drives the demo scene through loading, key presses and drawing, then through the program's frame
 * loop, on a fake platform that logs palette uploads. The scene keeps its meshes, materials,
 * lights and palette in the global demoSceneState, so what one test leaves there reaches the next.
 * The order is loadScene, startScene with a camera, sceneKey and drawScene, then releaseScene. The
 * last test needs neither files nor platform: it sets the materials directly and lets
 * buildDemoPalette divide the 256 entries.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_fake_platform.h"
#include "frame_loop.h"
#include "scene.h"

namespace veldo::demo {
namespace {

using testing::FakePlatform;

// Runs in the folder of the generated meshes and textures, as the program does.
struct DemoSceneTest : ::testing::Test {
  std::filesystem::path saved;
  Scene scene = demoScene();
  FakePlatform platform;
  Camera* camera = nullptr;
  uint8_t frame[displayPixels] = {};

  void SetUp() override {
    // The scene's files are opened by bare name, so the working directory decides where they are
    // found. It belongs to the whole process, hence the restore in TearDown.
    saved = std::filesystem::current_path();
    std::filesystem::current_path(VELDO_ASSET_DIR);
  }
  void TearDown() override {
    if (camera != nullptr) freeCamera(camera);
    std::filesystem::current_path(saved);
  }
  // Loads and starts the scene on a camera like the program's (no depth buffer).
  void start() {
    // A failed ASSERT returns from start() alone, not from the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a null camera.
    ASSERT_TRUE(scene.loadScene()) << "the demo's assets in " << VELDO_ASSET_DIR;
    camera = newCamera(displayWidth, displayHeight, 1.2, 40.0, 1, frame, nullptr);
    scene.startScene(camera, platform);
  }
  int uploads() const {
    return static_cast<int>(std::count(platform.log.begin(), platform.log.end(), 'P'));
  }
};

TEST_F(DemoSceneTest, LoadsMeshesTexturesAndLights) {
  ASSERT_TRUE(scene.loadScene());
  const DemoScene& s = demoSceneState;
  ASSERT_NE(s.object1, nullptr);
  ASSERT_NE(s.object2, nullptr);
  ASSERT_GT(s.object1->faceCount, 0u);
  // Faces point at the materials inside the shared state, so a key that changes a material takes
  // effect without touching the meshes.
  EXPECT_EQ(s.object1->faces[0].material, &s.material1);
  EXPECT_EQ(s.object2->faces[0].material, &s.material2);
  EXPECT_NE(s.texture1, nullptr);
  EXPECT_NE(s.texture2, nullptr);
  EXPECT_EQ(s.material1.texture, s.texture1);
  EXPECT_EQ(s.material1.envMap, nullptr);
  EXPECT_EQ(s.material1.shadeMode, 2);
  EXPECT_EQ(s.material2.shadeMode, 1);
  EXPECT_EQ(s.light1.type, 1);
  EXPECT_EQ(s.light1.intensity, 0.77);
  EXPECT_EQ(s.light2.intensity, 0.69);

  ::testing::internal::CaptureStdout();
  scene.describeScene();
  const std::string text = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(text, "Object 1:: Points: " + std::to_string(s.object1->vertexCount) +
                      ", Faces: " + std::to_string(s.object1->faceCount) +
                      "\nObject 2:: Points: " + std::to_string(s.object2->vertexCount) +
                      ", Faces: " + std::to_string(s.object2->faceCount) + "\n");
  scene.releaseScene();
  EXPECT_EQ(demoSceneState.object1, nullptr);
}

TEST_F(DemoSceneTest, MissingMeshNamesFileAndDirectory) {
  // mkdtemp writes the new name over the X characters, so this has to be a writable array and not
  // a pointer to a literal.
  char name[] = "/tmp/veldo-scene-test-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(name);
  std::filesystem::current_path(dir);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(scene.loadScene());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("object1.3ds"), std::string::npos) << err;
  EXPECT_NE(err.find(dir.string()), std::string::npos) << err;

  // With the first mesh present the second is named.
  std::filesystem::copy_file(std::filesystem::path(VELDO_ASSET_DIR) / "object1.3ds",
                             dir / "object1.3ds");
  ::testing::internal::CaptureStderr();
  // Here loading fails half way, with the first mesh already read; the check for a null object1
  // below shows that it was released again.
  EXPECT_FALSE(scene.loadScene());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("object2.3ds"), std::string::npos);
  EXPECT_EQ(demoSceneState.object1, nullptr);  // nothing left loaded
  std::filesystem::current_path(saved);
  std::filesystem::remove_all(dir);
}

TEST_F(DemoSceneTest, StartPlacesObjectsAndUploadsASixBitPalette) {
  ASSERT_NO_FATAL_FAILURE(start());
  const DemoScene& s = demoSceneState;
  EXPECT_EQ(uploads(), 1);
  for (const Object* o : {s.object1, s.object2}) {
    EXPECT_EQ(o->posZ, 1024.0);
    EXPECT_EQ(o->posX, 0.0);
    EXPECT_EQ(o->rotX, 0.0);
    EXPECT_EQ(o->cullBackfaces, 1);
    EXPECT_EQ(o->lightBackfaces, 0);
  }
  EXPECT_EQ(s.material2.transparency, 1);
  EXPECT_EQ(s.material1.shadeCount, 200);
  EXPECT_EQ(s.material2.ambient, 35);
  ASSERT_EQ(platform.lastPalette.size(), 768u);
  int lit = 0;
  for (uint8_t c : platform.lastPalette) {
    EXPECT_LE(c, 63);
    lit += c != 0;
  }
  EXPECT_GT(lit, 0);
  // Entry 0 and every entry that neither material holds are black.
  for (int e = 0; e < 256; ++e) {
    bool held = false;
    for (const Material* m : {&s.material1, &s.material2}) {
      held = held || (e >= m->paletteBase && e < m->paletteBase + m->colorsUsed);
    }
    // A held entry may have any colour, but entry 0 is tested even if a material claims it. The
    // three components are joined with OR below, which gives 0 exactly when all of them are 0.
    if (held && e != 0) continue;
    EXPECT_EQ(platform.lastPalette[3 * e] | platform.lastPalette[3 * e + 1] |
                  platform.lastPalette[3 * e + 2],
              0)
        << "entry " << e;
  }
  EXPECT_GE(s.material1.paletteBase, 1);
  scene.releaseScene();
}

TEST_F(DemoSceneTest, MaterialKeys) {
  ASSERT_NO_FATAL_FAILURE(start());
  DemoScene& s = demoSceneState;
  std::string shades;
  for (int i = 0; i < 3; ++i) {
    scene.sceneKey(camera, '1', platform);
    shades += std::to_string(s.material1.shadeMode);
  }
  EXPECT_EQ(shades, "012");  // Gouraud, none, flat, Gouraud again
  scene.sceneKey(camera, '2', platform);
  scene.sceneKey(camera, '2', platform);
  EXPECT_EQ(s.material2.shadeMode, 0);
  scene.sceneKey(camera, 't', platform);
  EXPECT_EQ(s.material1.texture, nullptr);
  scene.sceneKey(camera, 't', platform);
  EXPECT_EQ(s.material1.texture, s.texture1);
  scene.sceneKey(camera, 'e', platform);
  EXPECT_EQ(s.material1.envMap, s.texture2);
  scene.sceneKey(camera, 'l', platform);
  EXPECT_EQ(s.material2.transparency, 0);
  scene.sceneKey(camera, 'l', platform);
  EXPECT_EQ(s.material2.transparency, 1);
  // Start uploads once; the presses above are three of '1', two of '2', two of 't', one of 'e' and
  // two of 'l', ten in all. Adding a press above means changing both this sum and the 11 below.
  EXPECT_EQ(uploads(), 1 + 10);  // every material key rebuilds the palette
  // Other keys change nothing.
  scene.sceneKey(camera, 'q', platform);
  scene.sceneKey(camera, keyEsc, platform);
  EXPECT_EQ(uploads(), 11);
  // The arrowhead can never become translucent.
  s.material1.transparency = 1;
  // This second 'e' takes the environment map off again, and the rebuild it causes resets the
  // transparency forced on just above.
  scene.sceneKey(camera, 'e', platform);
  EXPECT_EQ(s.material1.transparency, 0);
  EXPECT_EQ(s.material1.envMap, nullptr);
  scene.releaseScene();
}

TEST_F(DemoSceneTest, AnimatesAndDrawsEachFrame) {
  ASSERT_NO_FATAL_FAILURE(start());
  const DemoScene& s = demoSceneState;
  // The frame ends through the loop's callbacks: here a copy to a screen of
  // the test's and no clear, so the frame buffer keeps both frames.
  std::vector<uint8_t> shown(displayPixels);
  struct Target {
    const uint8_t* frame;
    uint8_t* screen;
  } target{frame, shown.data()};
  // Neither lambda captures anything; the loop hands back the pointer given last, which must be a
  // Target that lives as long as end is used. Offsets and counts are in pixels from the start of
  // the frame, so the same offset fits both buffers.
  FrameEnd end{[](void* t, int32_t at, int32_t n) {
                 auto* to = static_cast<Target*>(t);
                 std::copy_n(to->frame + at, n, to->screen + at);
               },
               [](void*, int32_t, int32_t) {}, &target};
  scene.drawScene(camera, end);
  EXPECT_TRUE(end.finished);
  scene.drawScene(camera, end);
  EXPECT_EQ(s.object1->rotX, -6.0);
  EXPECT_EQ(s.object1->rotY, 2.0);
  EXPECT_EQ(s.object1->rotZ, -1.0);
  EXPECT_EQ(s.object2->rotX, 2.0);
  EXPECT_EQ(s.object2->rotZ, 2.0);
  int drawn = 0;
  for (uint8_t p : frame) drawn += p != 0;
  EXPECT_GT(drawn, 500);  // both meshes are in view
  // Every row reached the screen as far as either frame drew it.
  EXPECT_TRUE(std::equal(shown.begin(), shown.end(), frame));
  scene.releaseScene();
}

TEST_F(DemoSceneTest, WholeProgramOnTheFakePlatform) {
  // Esc in frame 4 ends the loop, which gives the 4 frames in the output. 't' is a material key
  // and adds one upload to the one at the start; 'z' adds none.
  platform.keys = {{2, 't'}, {3, 'z'}, {4, keyEsc}};
  ::testing::internal::CaptureStdout();
  const int status = runFrameLoop(platform, demoScene());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("Object 2:: Points: "), std::string::npos);
  EXPECT_NE(out.find("and 4 frames\n"), std::string::npos);
  EXPECT_GT(platform.litPixels(), 500);
  EXPECT_EQ(std::count(platform.log.begin(), platform.log.end(), 'P'), 2);  // start and 't'
}

// The demonstration's two materials in every state its keys reach, built
// by the scene's own buildDemoPalette, with a 16-colour texture and a
// 12-colour environment map: each keeps the fill it asks for, and entry 0
// and every entry neither uses stay black.
TEST(DemoPalette, EveryKeyStateKeepsItsFill) {
  struct Image {
    std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0);
    uint8_t pixel = 0;
    Texture texture{};
    // The texture points into this object's own pixel and palette, so an Image must stay where it
    // was built. With up to 16 colours the sums fit a byte: the last entry is (240, 15, 106). Blue
    // is at least 1, so no entry of the source palette is black.
    explicit Image(uint8_t colors) {
      for (int t = 0; t < colors; ++t) {
        palette[3 * t] = static_cast<uint8_t>(16 * t);
        palette[3 * t + 1] = static_cast<uint8_t>(255 - 16 * t);
        palette[3 * t + 2] = static_cast<uint8_t>(7 * t + 1);
      }
      texture.pixels = &pixel;
      texture.palette = palette.data();
      texture.colorCount = colors;
    }
  };
  Image texture1(16), texture2(12);
  DemoScene& s = demoSceneState;
  // The loops work on the shared materials and leave them pointing at the local images, so the
  // copies must go back at the end. The checks below are EXPECT, not ASSERT, because an early
  // return would skip that.
  const Material saved1 = s.material1, saved2 = s.material2;
  Material& m1 = s.material1;
  Material& m2 = s.material2;
  // 6-bit entries, as the scene leaves them for the display.
  const auto lit = [&](int e) {
    return s.palette[3 * e] != 0 || s.palette[3 * e + 1] != 0 || s.palette[3 * e + 2] != 0;
  };
  for (int texOn = 0; texOn < 2; ++texOn)
    for (int envOn = 0; envOn < 2; ++envOn)
      for (uint8_t mode1 = 0; mode1 < 3; ++mode1)
        for (uint8_t mode2 = 0; mode2 < 3; ++mode2)
          for (uint8_t transparency = 0; transparency < 2; ++transparency) {
            SCOPED_TRACE(::testing::Message()
                         << "texture " << texOn << " env " << envOn << " mode1 " << int(mode1)
                         << " mode2 " << int(mode2) << " transparency " << int(transparency));
            // What the keys change ('t', 'e', '1', '2', 'l'); the scene sets
            // the rest before every build.
            m1.texture = texOn ? &texture1.texture : nullptr;
            m1.envMap = envOn ? &texture2.texture : nullptr;
            m1.shadeMode = mode1;
            m2.shadeMode = mode2;
            m2.transparency = transparency;
            buildDemoPalette();

            // Bit 0 stands for the texture and bit 1 for the environment map, so both together
            // make 3. In that case the fill is unshaded whatever mode the key chose.
            const uint8_t type1 = static_cast<uint8_t>((envOn ? 2 : 0) + (texOn ? 1 : 0));
            EXPECT_EQ(m1.fillType, type1);
            EXPECT_EQ(m1.fillShade, type1 == 3 ? 0 : mode1);
            int used1 = 0;
            switch (type1) {
              case 0:
                used1 = mode1 == 0 ? 1 : 200;
                break;
              case 1:
                // Each texture colour gets an equal whole number of shades from the 200 asked for:
                // 200 / 16 = 12, so 192 entries. The 12-colour map gets 200 / 12 = 16 shades,
                // again 192, and the two maps combined need one entry per colour pair, 16 * 12 =
                // 192.
                used1 = mode1 == 0 ? 16 : 16 * (200 / 16);
                break;
              case 2:
                used1 = mode1 == 0 ? 12 : 12 * (200 / 12);
                break;
              case 3:
                used1 = 16 * 12;
                break;
            }
            EXPECT_EQ(m1.colorsUsed, used1);
            EXPECT_EQ(m2.fillType, transparency ? 4 : 0);
            EXPECT_EQ(m2.fillShade, mode2);
            const int used2 = (transparency == 0 && mode2 == 0) ? 1 : 50;
            EXPECT_EQ(m2.colorsUsed, used2);
            EXPECT_EQ(m1.paletteBase, 1);
            // The second material starts right behind the first, for example at 193 after 192
            // entries. The largest case is 200 + 50 entries from 1 on, ending at 250, so both fit
            // in 256.
            EXPECT_EQ(m2.paletteBase, 1 + used1);
            EXPECT_EQ(m1.shadeCount, 200);
            EXPECT_EQ(m2.shadeCount, 50);
            if (transparency != 0) {
              EXPECT_EQ(m2.shadeRange, mode2 == 0 ? 0 : 25);
              EXPECT_EQ(m2.lookup[0], m2.paletteBase);  // erased pixels: the darkest step
            }
            EXPECT_FALSE(lit(0));
            // Entries past both blocks must be cleared on every build, or colours of a larger
            // earlier state would remain: going from 200 entries to 1 for the first material frees
            // most of the table.
            for (int e = 1 + used1 + used2; e < 256; ++e) EXPECT_FALSE(lit(e)) << "entry " << e;
            // The brightest entry of each material is lit.
            EXPECT_TRUE(lit(used1));
            // Blocks start at 1, so the first one ends at entry used1 and the second at used1 +
            // used2. With 192 and 50 entries these are 192 and 242.
            EXPECT_TRUE(lit(used1 + used2));
          }
  s.material1 = saved1;
  s.material2 = saved2;
}

}  // namespace
}  // namespace veldo::demo

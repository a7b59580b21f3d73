#include <gtest/gtest.h>
#include <veldo/render/frame.h>
#include <veldo/render/submit.h>

#include <cmath>
#include <vector>

namespace veldo {
namespace {

// Releases whatever a test left in the frame state.
struct FrameFixture : ::testing::Test {
  std::vector<uint8_t> frame = std::vector<uint8_t>(320 * 200);
  void TearDown() override { endFrame(); }
};

TEST(Light, NewLightIsZeroAndSetLightFollowsItsType) {
  Light* light = newLight();
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->type, 0);
  EXPECT_EQ(light->x, 0.0);
  EXPECT_EQ(light->intensity, 0.0);

  // Vector lights: the straight-ahead vector turned by the three angles.
  struct Case {
    double ax, ay, az;
    double x, y, z;
  };
  const Case cases[] = {
      {0, 0, 0, 0.0, 0.0, -1.0},
      // Axis 1 by 85 degrees: (0, -sin 85, -cos 85).
      {85, 0, 0, 0.0, -0.9961946980917455, -0.0871557427476581},
      // Axis 2 by 90 degrees: x' = -s z, so (0, 0, -1) points along +x.
      {0, 90, 0, 1.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ax + c.ay + c.az);
    EXPECT_EQ(setLight(light, 1, c.ax, c.ay, c.az, 0.5), light);
    EXPECT_EQ(light->type, 1);
    EXPECT_EQ(light->intensity, 0.5);
    // The degree constant is pi / 180 to 12 digits: within 1e-12 here.
    EXPECT_NEAR(light->x, c.x, 1e-12);
    EXPECT_NEAR(light->y, c.y, 1e-12);
    EXPECT_NEAR(light->z, c.z, 1e-12);
  }

  // Point lights keep the position; other types keep x, y, z.
  setLight(light, 2, 3.0, -4.0, 5.0, 1.0);
  EXPECT_EQ(light->type, 2);
  EXPECT_EQ(light->x, 3.0);
  EXPECT_EQ(light->y, -4.0);
  EXPECT_EQ(light->z, 5.0);
  setLight(light, 0, 9.0, 9.0, 9.0, 0.25);
  EXPECT_EQ(light->type, 0);
  EXPECT_EQ(light->intensity, 0.25);
  EXPECT_EQ(light->x, 3.0);
  EXPECT_EQ(light->z, 5.0);
  freeLight(light);
}

TEST_F(FrameFixture, FieldOfViewIsClampedForProjectionOnly) {
  Camera* cam = newCamera(320, 200, 1.2, 40.0, 0, frame.data(), nullptr);
  ASSERT_NE(cam, nullptr);
  // Pixels per unit of x/z: width / tan(fov / 2), worked out by hand for the
  // field of view actually used.
  struct Case {
    double fov, scale;
  };
  // 320 / tan 20; fov 0.5 is clamped to 1, 320 / tan 0.5; fov 200 to 179,
  // 320 / tan 89.5.
  for (const Case c :
       {Case{40.0, 879.1927742255}, Case{0.5, 36668.3680413791}, Case{1.0, 36668.3680413791},
        Case{200.0, 2.7925976930}, Case{179.0, 2.7925976930}}) {
    SCOPED_TRACE(c.fov);
    cam->fov = c.fov;
    beginFrame(cam);
    EXPECT_NEAR(renderState.projScale, c.scale, 1e-6);
    EXPECT_EQ(cam->fov, c.fov);
    endFrame();
  }
  // The projection spans the clip rectangle, not the screen: 100 / tan 20.
  cam->fov = 40.0;
  cam->clipLeft = 10;
  cam->clipRight = 110;
  beginFrame(cam);
  EXPECT_NEAR(renderState.projScale, 274.7477419455, 1e-6);
  freeCamera(cam);
}

TEST_F(FrameFixture, BeginFrameSetsCentreAspectAndCameraMatrix) {
  Camera* cam = newCamera(321, 201, 1.25, 60.0, 0, frame.data(), nullptr);
  ASSERT_NE(cam, nullptr);
  renderState.queuedCount = 7;
  cam->pan = 90.0;
  beginFrame(cam);
  EXPECT_EQ(renderState.camera, cam);
  EXPECT_EQ(renderState.queuedCount, 0);
  EXPECT_EQ(renderState.lightCount, 0);
  EXPECT_EQ(renderState.centerX16, 160 << 16);
  EXPECT_EQ(renderState.centerY16, 100 << 16);
  EXPECT_EQ(renderState.invAspect, 1.0 / 1.25);
  // Panned 90 degrees, the camera looks along world -x: that point is ahead.
  double x, y, z;
  transformPoint(renderState.cameraMatrix, -1.0, 0.0, 0.0, &x, &y, &z);
  EXPECT_NEAR(x, 0.0, 1e-12);
  EXPECT_NEAR(y, 0.0, 1e-12);
  EXPECT_NEAR(z, 1.0, 1e-12);
  EXPECT_EQ(renderState.cameraMatrix.m[3], 0.0);  // rotation only

  // Pan acts first, pitch next: the pan takes world +x to (0, 0, -1), and
  // -90 degrees about axis 1 take that to (0, 1, 0). The other order would
  // give (0, 0, -1).
  endFrame();
  cam->pitch = 90.0;
  beginFrame(cam);
  transformPoint(renderState.cameraMatrix, 1.0, 0.0, 0.0, &x, &y, &z);
  EXPECT_NEAR(x, 0.0, 1e-12);
  EXPECT_NEAR(y, 1.0, 1e-12);
  EXPECT_NEAR(z, 0.0, 1e-12);
  freeCamera(cam);
}

// The guard band is 20 screens where every accepted position then fits
// 16.16 in 32 bits, and narrower where it would not.
TEST_F(FrameFixture, GuardBandKeepsPositionsInRange) {
  struct Case {
    int32_t width, height;
    double aspect;
    double guardX, guardY;
  };
  const Case cases[] = {
      {320, 200, 1.2, 6400.0, 4000.0},
      {1560, 1000, 1.0, 31200.0, 20000.0},
      // 20 x 1600 + 800 would pass 32767 pixels: narrowed to 32767 - 800.
      {1600, 1200, 1.0, 31967.0, 24000.0},
      // Vertical offsets grow tenfold after the test: 4000 would reach 40100 pixels.
      {320, 200, 0.1, 6400.0, (32767.0 - 100.0) / 10.0},
      {30000, 30000, 0.25, 17767.0, 17767.0 / 4.0},
      // Centre at 32767: no column beyond it can be represented, so nothing is.
      {65535, 10, 1.0, 0.0, 200.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Camera* cam = newCamera(c.width, c.height, c.aspect, 40.0, 0, nullptr, nullptr);
    ASSERT_NE(cam, nullptr);
    beginFrame(cam);
    EXPECT_EQ(renderState.guardX, c.guardX);
    EXPECT_EQ(renderState.guardY, c.guardY);
    // Furthest accepted position: below 32767 pixels either way.
    EXPECT_LT(std::fabs(cam->centerX) + renderState.guardX, 32767.0 + 1e-9);
    EXPECT_LT(std::fabs(cam->centerY) + renderState.guardY * std::fabs(renderState.invAspect),
              32767.0 + 1e-9);
    endFrame();
    freeCamera(cam);
  }

  // A NaN aspect leaves a guard that accepts nothing rather than a NaN
  // position later.
  Camera* cam = newCamera(320, 200, std::nan(""), 40.0, 0, nullptr, nullptr);
  beginFrame(cam);
  EXPECT_FALSE(0.0 < renderState.guardY);
  freeCamera(cam);
}

TEST_F(FrameFixture, AddLightBringsLightsIntoCameraSpace) {
  Camera* cam = newCamera(320, 200, 1.2, 40.0, 0, frame.data(), nullptr);
  cam->posX = 5.0;
  cam->posY = 1.0;
  cam->posZ = -2.0;
  Light off{}, vec{}, point{};
  setLight(&vec, 1, 0, 0, 0, 0.8);
  setLight(&point, 2, 5.0, 1.0, 10.0, 1.0);
  beginFrame(cam);
  addLight(&off);  // type 0: ignored
  EXPECT_EQ(renderState.lightCount, 0);
  EXPECT_EQ(renderState.lights, nullptr);
  addLight(&vec);
  addLight(&point);
  ASSERT_EQ(renderState.lightCount, 2);
  EXPECT_EQ(renderState.lights[0], &vec);
  EXPECT_EQ(renderState.lights[1], &point);
  // Vector lights are only turned: the camera position plays no part.
  EXPECT_EQ(renderState.lightDirs[2], -1.0);
  // The point light's position, relative to the camera at the time of addLight.
  EXPECT_EQ(renderState.lightPoints[3], 0.0);
  EXPECT_EQ(renderState.lightPoints[4], 0.0);
  EXPECT_EQ(renderState.lightPoints[5], 12.0);
  cam->posZ = 0.0;
  EXPECT_EQ(renderState.lightPoints[5], 12.0);
  endFrame();
  beginFrame(cam);
  addLight(&point);
  EXPECT_EQ(renderState.lightPoints[2], 10.0);
  endFrame();

  // Turned cameras turn the lights: panned 90 degrees, a light at world -x
  // of the camera lies straight ahead.
  cam->posX = cam->posY = cam->posZ = 0.0;
  cam->pan = 90.0;
  setLight(&point, 2, -4.0, 0.0, 0.0, 1.0);
  beginFrame(cam);
  addLight(&point);
  EXPECT_NEAR(renderState.lightPoints[0], 0.0, 1e-12);
  EXPECT_NEAR(renderState.lightPoints[2], 4.0, 1e-12);
  freeCamera(cam);
}

TEST_F(FrameFixture, LightArraysGrowKeepingEntriesAndAreReleasedByEndFrame) {
  Camera* cam = newCamera(320, 200, 1.2, 40.0, 0, frame.data(), nullptr);
  std::vector<Light> lights(40);
  beginFrame(cam);
  for (size_t i = 0; i < lights.size(); ++i) {
    setLight(&lights[i], 2, static_cast<double>(i), 0.0, 1.0, 1.0);
    addLight(&lights[i]);
  }
  ASSERT_EQ(renderState.lightCount, 40);
  for (size_t i = 0; i < lights.size(); ++i) {
    EXPECT_EQ(renderState.lights[i], &lights[i]);
    EXPECT_EQ(renderState.lightPoints[3 * i], static_cast<double>(i));
  }
  // Nothing queued: endFrame draws nothing and still releases the lights.
  endFrame();
  EXPECT_EQ(renderState.lightCount, 0);
  EXPECT_EQ(renderState.lights, nullptr);
  EXPECT_EQ(renderState.lightDirs, nullptr);
  EXPECT_EQ(renderState.lightPoints, nullptr);
  EXPECT_EQ(renderState.queue, nullptr);
  freeCamera(cam);
}

TEST_F(FrameFixture, LightCountStopsAt65535AndAnUnendedFrameIsReused) {
  Camera* cam = newCamera(320, 200, 1.2, 40.0, 0, frame.data(), nullptr);
  Light light{}, other{};
  setLight(&light, 1, 0, 0, 0, 1.0);
  setLight(&other, 1, 0, 90, 0, 1.0);
  beginFrame(cam);
  for (int i = 0; i < 65535; ++i) addLight(&light);
  ASSERT_EQ(renderState.lightCount, 65535);
  addLight(&other);  // refused: the count would wrap to 0
  EXPECT_EQ(renderState.lightCount, 65535);
  EXPECT_EQ(renderState.lights[65534], &light);
  EXPECT_EQ(defaultFrameContext().stats().lightsDropped, 1u);

  // A frame begun again without endFrame starts with no lights and keeps
  // its arrays (nothing leaks).
  beginFrame(cam);
  EXPECT_EQ(renderState.lightCount, 0);
  EXPECT_EQ(defaultFrameContext().stats().lightsDropped, 0u);
  addLight(&other);
  ASSERT_EQ(renderState.lightCount, 1);
  EXPECT_EQ(renderState.lights[0], &other);
  EXPECT_NEAR(renderState.lightDirs[0], 1.0, 1e-12);
  freeCamera(cam);
}

}  // namespace
}  // namespace veldo

// The C++ layer: loaders that hand back the record or the reason, cameras
// over spans, and presentSpans with callables.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>
#include <veldo/veldo.hpp>

namespace veldo {
namespace {

// Stream buffer iterators read raw characters, so whitespace bytes are kept. std::byte has no
// implicit conversion from char, hence the loop. A file that can't be opened gives an empty
// vector, which the caller has to check for.
std::vector<std::byte> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) bytes[i] = static_cast<std::byte>(chars[i]);
  return bytes;
}

// Every loader, from a path and from memory: the record, or an empty handle
// and the reader's reason.
TEST(CppLoaders, EachLoaderGivesTheRecordOrTheReason) {
  const std::string dir = VELDO_ASSET_DIR;
  // Loaded faces keep a pointer to this record instead of a copy, so it must outlive the meshes;
  // being declared first, it is destroyed after them.
  Material material{};
  const std::vector<std::byte> meshBytes = fileBytes(dir + "/object1.3ds");
  const std::vector<std::byte> imageBytes = fileBytes(dir + "/texture1.pcx");
  ASSERT_FALSE(meshBytes.empty());
  ASSERT_FALSE(imageBytes.empty());

  struct Outcome {
    bool loaded;
    ReadError error;
  };
  // Reduces results of different handle types to one type, so a single table can hold mesh,
  // texture and material cases. Only the flag and the error are kept; the loaded handle goes away
  // with the temporary result.
  const auto outcome = [](auto&& result) { return Outcome{bool(result), result.error()}; };
  struct Case {
    const char* what;
    // Deferred, so that each load runs inside the loop under its own trace message.
    std::function<Outcome()> load;
    ReadErrorKind kind;
  };
  // The failing inputs are chosen by format. 100 bytes end inside the 128-byte PCX header, and 30
  // bytes end long before the length the main 3DS chunk declares; both count as truncated. A mesh
  // file starts with 0x4D where PCX needs 0x0A, so it is unsupported instead.
  const Case cases[] = {
      {"mesh from a path", [&] { return outcome(loadMesh(dir + "/object1.3ds", &material)); },
       ReadErrorKind::none},
      {"mesh from memory", [&] { return outcome(loadMesh(meshBytes, &material)); },
       ReadErrorKind::none},
      {"texture from a path", [&] { return outcome(loadTexture(dir + "/texture1.pcx")); },
       ReadErrorKind::none},
      {"texture from memory", [&] { return outcome(loadTexture(imageBytes)); },
       ReadErrorKind::none},
      {"materials from a path", [&] { return outcome(loadMaterials(dir + "/object1.3ds")); },
       ReadErrorKind::none},
      {"missing mesh", [&] { return outcome(loadMesh(dir + "/no-such-file.3ds", &material)); },
       ReadErrorKind::cannotOpen},
      {"missing texture", [&] { return outcome(loadTexture(dir + "/no-such-file.pcx")); },
       ReadErrorKind::cannotOpen},
      {"missing materials", [&] { return outcome(loadMaterials(dir + "/no-such-file.3ds")); },
       ReadErrorKind::cannotOpen},
      {"cut texture", [&] { return outcome(loadTexture(std::span(imageBytes).first(100))); },
       ReadErrorKind::truncated},
      {"cut mesh", [&] { return outcome(loadMesh(std::span(meshBytes).first(30), &material)); },
       ReadErrorKind::truncated},
      {"mesh bytes as a texture", [&] { return outcome(loadTexture(meshBytes)); },
       ReadErrorKind::unsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = c.load();
    // The flag, the kind and the reason text must agree: a success has kind none and an empty
    // reason, a failure has a kind and a non-empty reason.
    EXPECT_EQ(o.loaded, c.kind == ReadErrorKind::none) << o.error.reason;
    EXPECT_EQ(o.error.kind, c.kind) << o.error.reason;
    EXPECT_EQ(o.error.reason.empty(), c.kind == ReadErrorKind::none) << o.error.reason;
  }

  // Path and memory give the same records; the faces point at the material.
  Loaded<ObjectPtr> fromPath = loadMesh(dir + "/object1.3ds", &material);
  Loaded<ObjectPtr> fromMemory = loadMesh(meshBytes, &material);
  // Fatal on failure, because the lines below dereference both handles.
  ASSERT_TRUE(fromPath && fromMemory);
  EXPECT_EQ(fromPath->vertexCount, fromMemory->vertexCount);
  EXPECT_EQ(fromPath->faceCount, fromMemory->faceCount);
  EXPECT_EQ(fromMemory->faces[0].material, &material);
  // The unnamed results live until the end of the full expression, so reading a member through
  // them is valid here.
  EXPECT_EQ(loadTexture(imageBytes)->widthLog2, loadTexture(dir + "/texture1.pcx")->widthLog2);
  EXPECT_EQ(loadMaterials(dir + "/object1.3ds")->meshCount, 1u);
  // take() moves the handle out.
  ObjectPtr taken = fromPath.take();
  // After the move only taken owns the object, and the emptied result tests false.
  EXPECT_FALSE(fromPath);
  EXPECT_NE(taken, nullptr);
}

TEST(CppCameras, BorrowedBuffersMustHoldTheWholeScreen) {
  std::vector<uint8_t> frame(40 * 30);
  std::vector<float> depth(40 * 30);
  struct Case {
    int32_t w, h;
    size_t frameSize, depthSize;
    bool made;
  };
  // A 40 x 30 screen needs 1200 elements in each buffer, so 1199 in either one is refused. A depth
  // size of 0 is not an error: it asks for a camera without a depth buffer. A zero width or
  // negative height is refused even with full buffers.
  const Case cases[] = {
      {40, 30, 1200, 1200, true},  {40, 30, 1200, 0, true},    {40, 30, 1199, 1200, false},
      {40, 30, 1200, 1199, false}, {0, 30, 1200, 1200, false}, {40, -1, 1200, 1200, false},
  };
  for (const Case& c : cases) {
    CameraPtr cam = makeCamera(c.w, c.h, 1.0, 60.0, true, std::span(frame).first(c.frameSize),
                               std::span(depth).first(c.depthSize));
    EXPECT_EQ(cam != nullptr, c.made)
        << c.w << "x" << c.h << " " << c.frameSize << " " << c.depthSize;
    if (cam) {
      // The camera points into the caller's vectors and copies nothing, so they have to outlive
      // it.
      EXPECT_EQ(cam->frameBuffer, frame.data());
      EXPECT_EQ(cam->zBuffer, c.depthSize == 0 ? nullptr : depth.data());
    }
  }
  // A constructor can't return an empty handle, so the owning camera reports a bad size by
  // throwing.
  EXPECT_THROW(OwnedCamera(0, 10, 1.0, 60.0), std::invalid_argument);
}

TEST(CppCameras, OwnedBuffersFollowTheCameraAndTheDepthSwitch) {
  OwnedCamera a(16, 8, 1.0, 60.0);
  // A nonzero mark, so that the 0.0 read after the depth test is switched off and on again shows
  // the buffer was cleared.
  a.depthBuffer()[3] = 0.5f;
  OwnedCamera b = std::move(a);  // the camera keeps pointing at the same buffers
  EXPECT_EQ(b->frameBuffer, b.frameBuffer().data());
  EXPECT_EQ(b->zBuffer, b.depthBuffer().data());
  b.setDepthTest(false);
  EXPECT_EQ(b->zBuffer, nullptr);
  b.setDepthTest(true);  // attached again, cleared
  EXPECT_EQ(b.depthBuffer()[3], 0.0f);
  EXPECT_TRUE(b.depthTest());
}

TEST(CppCameras, OptionsAreNamedAndAConstCameraStaysConst) {
  const OwnedCamera plain(16, 8, 1.0, 60.0, {.trackSpans = false, .depthTest = false});
  EXPECT_EQ(plain->spans, nullptr);
  EXPECT_EQ(plain->zBuffer, nullptr);
  EXPECT_EQ(plain.camera().sortOrder, 1);  // no depth buffer: far to near
  // Without options, both the span table and the depth buffer are present.
  const OwnedCamera full(16, 8, 1.0, 60.0);
  EXPECT_NE(full->spans, nullptr);
  EXPECT_NE(full->zBuffer, nullptr);
  EXPECT_EQ(full.camera().sortOrder, 0);
  // Constness must carry through each of these accessors, or a const camera could still be changed
  // through the pointer, reference or span it returns. A violation stops the build rather than
  // failing at run time.
  static_assert(std::is_same_v<decltype(plain.camera()), const Camera&>);
  static_assert(std::is_same_v<decltype(plain.get()), const Camera*>);
  static_assert(std::is_same_v<decltype(plain.operator->()), const Camera*>);
  static_assert(std::is_same_v<decltype(plain.depthBuffer()), std::span<const float>>);
}

TEST(CppLights, VectorLightsTakeTheirTurnPointLightsTheirPosition) {
  // The turn is setLight's three angles, stored as the unit vector toward
  // the light that the renderer reads.
  Light record{};
  setLight(&record, 1, 85, 20, -10, 0.69);
  LightPtr vector = makeVectorLight({.aboutX = 85, .aboutY = 20, .aboutZ = -10}, 0.69);
  ASSERT_TRUE(vector);
  EXPECT_EQ(lightType(*vector), LightType::vector);
  // Exact equality of doubles is intended: both lights must get their direction from the same
  // arithmetic on the same angles.
  EXPECT_EQ(towardLight(*vector), towardLight(record));
  EXPECT_EQ(vector->intensity, 0.69);
  // With no turn at all the light lies straight along negative z, the direction the three angles
  // start from.
  const std::array<double, 3> ahead = towardLight(*makeVectorLight({}, 1.0));
  EXPECT_EQ(ahead, (std::array<double, 3>{0.0, 0.0, -1.0}));

  LightPtr point = makePointLight({.x = 3, .y = -4, .z = 5}, 0.5);
  ASSERT_TRUE(point);
  EXPECT_EQ(lightType(*point), LightType::point);
  const WorldPoint at = lightPosition(*point);
  EXPECT_EQ(at.x, 3.0);
  EXPECT_EQ(at.y, -4.0);
  EXPECT_EQ(at.z, 5.0);
  // The same record can change kind either way.
  setVectorLight(*point, {.aboutX = 85}, 0.25);
  EXPECT_EQ(lightType(*point), LightType::vector);
  // Turning (0, 0, -1) by 85 degrees about x gives y = -sin(85°), about -0.9962. The same fields
  // hold a direction for a vector light and a position for a point light, so changing the kind
  // overwrites them.
  EXPECT_NEAR(point->y, -0.9961946980917455, 1e-12);
  setPointLight(*point, {1, 2, 3}, 1.0);
  EXPECT_EQ(point->x, 1.0);
  EXPECT_EQ(point->intensity, 1.0);
}

TEST(CppPresent, CallablesSeeTheRunsOfTheRecordInterface) {
  // Two cameras with the same span table; one presented through the record
  // interface, one through callables capturing their own lists.
  struct Run {
    char kind;
    int32_t offset, length;
    bool operator==(const Run&) const = default;
  };
  // Static, because the record interface is given lambdas without captures, and those can still
  // name a static local. It outlives the test body, so it is cleared before use in case the test
  // is repeated.
  static std::vector<Run> viaRecords;
  std::vector<uint8_t> f1(20 * 4), f2(20 * 4);
  CameraPtr c1 = makeCamera(20, 4, 1.0, 60.0, true, f1);
  CameraPtr c2 = makeCamera(20, 4, 1.0, 60.0, true, f2);
  ASSERT_TRUE(c1 && c2);
  // Width is 20, so {20, 0} is an empty span. Row 0 was drawn only now, row 1 never, row 2 in both
  // frames and row 3 only in the previous one. The copies are 6 bytes at 3, 20 at 40 and 2 at 62;
  // the clears are 6 at 3 and 20 at 40.
  const LineSpan rows[4] = {{3, 9, 20, 0}, {20, 0, 20, 0}, {0, 20, 5, 7}, {20, 0, 2, 4}};
  for (int r = 0; r < 4; ++r) c1->spans[r] = c2->spans[r] = rows[r];
  viaRecords.clear();
  presentSpans(
      c1.get(),
      [](Camera*, int32_t o, int32_t n) {
        viaRecords.push_back({'c', o, n});
      },
      [](Camera*, int32_t o, int32_t n) {
        viaRecords.push_back({'x', o, n});
      });
  std::vector<Run> viaCallables;
  presentSpans(
      *c2,
      [&](int32_t o, int32_t n) {
        viaCallables.push_back({'c', o, n});
      },
      [&](int32_t o, int32_t n) {
        viaCallables.push_back({'x', o, n});
      });
  // Comparing whole vectors checks the order of the calls as well as their offsets and lengths.
  EXPECT_EQ(viaCallables, viaRecords);
  EXPECT_EQ(viaCallables.size(), 5u);  // three rows to copy, two drawn now
  for (int r = 0; r < 4; ++r) {
    // Both interfaces must also roll the table over alike, or the next frame would copy different
    // runs. Row 0, for example, ends with prevMin 3.
    EXPECT_EQ(c2->spans[r].prevMin, c1->spans[r].prevMin);
    EXPECT_EQ(c2->spans[r].curMin, c1->spans[r].curMin);
  }
}

}  // namespace
}  // namespace veldo

/*
 * Checks what becomes of faces between beginFrame and endFrame: addObject queues them under a
 * depth key, and endFrame sorts the queue by the camera's sortOrder, draws it and releases it.
 * sortQueue is tested alone on hand-made queues first, then whole frames run on small palette
 * frame buffers. The first frame tests use the calls without a context, whose state is the shared
 * renderState; the later ones pass a FrameContext and read its state and stats. Each test frees
 * its camera only after its last frame has ended.
 */
#include <gtest/gtest.h>
#include <veldo/material/material.h>
#include <veldo/render/frame.h>
#include <veldo/render/render_p.h>
#include <veldo/render/submit.h>

#include <algorithm>
#include <random>
#include <vector>

namespace veldo {
namespace {

TEST(FaceQueue, SortOrderPutsKeysFarToNearNearToFarOrLeavesThem) {
  Face faces[3]{};
  struct Case {
    int8_t sortOrder;
    double keys[3];
  };
  // Only the sign of sortOrder matters: 1, 5 and 127 all give descending keys. The cases include
  // both ends of int8_t, and -128 has no positive counterpart in that type.
  const Case cases[] = {
      {1, {30, 20, 10}},  {5, {30, 20, 10}},    {127, {30, 20, 10}}, {-1, {10, 20, 30}},
      {-7, {10, 20, 30}}, {-128, {10, 20, 30}}, {0, {30, 10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.sortOrder});
    // Built anew for each case because sortQueue reorders in place; order 0 must find the original
    // 30, 10, 20.
    QueuedFace queue[3] = {{30, &faces[0]}, {10, &faces[1]}, {20, &faces[2]}};
    sortQueue(queue, 3, c.sortOrder);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(queue[i].key, c.keys[i]);
      // Each face travels with its own key.
      EXPECT_EQ(queue[i].face, &faces[c.keys[i] == 30 ? 0 : c.keys[i] == 10 ? 1 : 2]);
    }
  }
}

TEST(FaceQueue, SortHandlesManyEqualKeys) {
  std::vector<Face> faces(5000);
  std::vector<QueuedFace> queue;
  std::mt19937 rng(3);
  // Four possible keys for 5000 faces make long runs of ties. The face pointers stay valid because
  // the faces vector is already at full size.
  for (Face& f : faces) queue.push_back({static_cast<double>(rng() % 4), &f});
  sortQueue(queue.data(), static_cast<int32_t>(queue.size()), 1);
  for (size_t i = 1; i < queue.size(); ++i) ASSERT_GE(queue[i - 1].key, queue[i].key);
  // This second sort starts from a queue in exactly the opposite order. Both checks accept equal
  // neighbours, so the order within a tie is left open.
  sortQueue(queue.data(), static_cast<int32_t>(queue.size()), -1);
  for (size_t i = 1; i < queue.size(); ++i) ASSERT_LE(queue[i - 1].key, queue[i].key);
}

// One lit triangle facing the camera, 10 units in front of it.
struct OneFace {
  Material material{};
  Vertex v[3]{};
  Face face{};
  Object object{};
  Light light{};
  OneFace() {
    v[0].z = v[1].z = v[2].z = 10.0;
    v[1].x = 1.0;
    v[2].y = 1.0;
    // The normal dotted with the first corner (0, 0, 10) is -10, so the face survives culling.
    face.nz = -1.0;
    face.vertices[0] = &v[0];
    face.vertices[1] = &v[1];
    face.vertices[2] = &v[2];
    face.material = &material;
    object.vertexCount = 3;
    object.faceCount = 1;
    object.vertices = v;
    object.faces = &face;
    object.cullBackfaces = 1;
    setLight(&light, 1, 0, 0, 0, 1.0);
  }
  // The object and the face hold pointers into this same struct; a copy would still point at the
  // original's members.
  OneFace(const OneFace&) = delete;
};

TEST(FaceQueue, EndFrameReleasesEverythingAndTheNextFrameStartsEmpty) {
  std::vector<uint8_t> frame(64 * 64);
  Camera* cam = newCamera(64, 64, 1.0, 60.0, 0, frame.data(), nullptr);
  ASSERT_NE(cam, nullptr);
  OneFace one;
  Light& light = one.light;
  Object& object = one.object;

  // Repeated so that later rounds begin after a frame that had lights and faces in it.
  for (int frameNo = 0; frameNo < 3; ++frameNo) {
    SCOPED_TRACE(frameNo);
    beginFrame(cam);
    EXPECT_EQ(renderState.queuedCount, 0);
    addLight(&light);
    addObject(&object);
    addObject(&object);
    EXPECT_EQ(renderState.queuedCount, 2);
    // Shows there was a queue to release, which gives the null check after endFrame its meaning.
    ASSERT_NE(renderState.queue, nullptr);
    endFrame();
    EXPECT_EQ(renderState.queue, nullptr);
    EXPECT_EQ(renderState.lights, nullptr);
    EXPECT_EQ(renderState.lightDirs, nullptr);
    EXPECT_EQ(renderState.lightPoints, nullptr);
    EXPECT_EQ(renderState.lightCount, 0);
  }
  freeCamera(cam);
}

// Three overlapping faces of three colours, queued with keys 30, 10 and 20:
// the colour left at the centre is the face drawn last.
TEST(FaceQueue, EndFrameDrawsInTheOrderTheCameraAsksFor) {
  const int size = 32;
  std::vector<uint8_t> frame(size * size);
  Camera* cam = newCamera(size, size, 1.0, 60.0, 0, frame.data(), nullptr);
  ASSERT_NE(cam, nullptr);
  Material colours[3]{};
  Vertex v[9]{};
  Face faces[3]{};
  // A key is the sum of the three corner depths, so these give 30, 10 and 20.
  const double depths[3] = {10.0, 10.0 / 3.0, 20.0 / 3.0};
  for (int k = 0; k < 3; ++k) {
    colours[k].paletteBase = static_cast<uint8_t>(k + 1);
    colours[k].colorsUsed = 1;
    // The same triangle on screen at every depth, covering the centre.
    const double z = depths[k];
    v[3 * k] = Vertex{};
    // x and y grow with z, so the perspective division cancels the depth: corner 0 is at (-1, -1)
    // times the scale for all three faces.
    v[3 * k + 0].x = -z;
    v[3 * k + 0].y = -z;
    v[3 * k + 1].x = z;
    v[3 * k + 1].y = -z;
    v[3 * k + 2].y = z;
    for (int c = 0; c < 3; ++c) {
      v[3 * k + c].z = z;
      faces[k].vertices[c] = &v[3 * k + c];
    }
    faces[k].nz = -1.0;
    faces[k].material = &colours[k];
  }
  Object object{};
  object.vertexCount = 9;
  object.faceCount = 3;
  object.vertices = v;
  object.faces = faces;
  object.cullBackfaces = 1;

  struct Case {
    int8_t sortOrder;
    uint8_t centre;  // colour of the face drawn last
  };
  // Order 1 draws keys 30, 20, 10, so face 1 with colour 2 ends on top. Order -1 ends with key 30,
  // colour 1; order 0 keeps the queue order and ends with face 2, colour 3.
  for (const Case c : {Case{1, 2}, Case{5, 2}, Case{-1, 1}, Case{-7, 1}, Case{0, 3}}) {
    SCOPED_TRACE(int{c.sortOrder});
    // Without clearing, a colour from the previous case could pass for this one's.
    std::fill(frame.begin(), frame.end(), uint8_t{0});
    cam->sortOrder = c.sortOrder;
    beginFrame(cam);
    addObject(&object);
    ASSERT_EQ(renderState.queuedCount, 3);
    // Still in submission order whatever sortOrder says: sorting waits for endFrame.
    EXPECT_EQ(renderState.queue[0].key, 30.0);
    EXPECT_EQ(renderState.queue[1].key, 10.0);
    EXPECT_EQ(renderState.queue[2].key, 20.0);
    endFrame();
    EXPECT_EQ(frame[(size / 2) * size + size / 2], c.centre);
  }
  freeCamera(cam);
}

// Five faces, one of each fate: queued, behind the camera, beyond the clip
// rectangle's left edge, turned away, queued.
TEST(FaceQueue, AFramesCountsSayWhatBecameOfEveryFace) {
  std::vector<uint8_t> frame(64 * 64);
  Camera* cam = newCamera(64, 64, 1.0, 60.0, 1, frame.data(), nullptr);
  ASSERT_NE(cam, nullptr);
  Material material{};
  Vertex v[9]{};
  const double corners[9][3] = {{0, 0, 10}, {1, 0, 10},    {0, 1, 10},   {0, 0, -5},   {1, 0, -5},
                                {0, 1, -5}, {-100, 0, 10}, {-99, 0, 10}, {-100, 1, 10}};
  for (int i = 0; i < 9; ++i) {
    v[i].x = corners[i][0];
    v[i].y = corners[i][1];
    v[i].z = corners[i][2];
  }
  Face faces[5]{};
  // Faces 0, 3 and 4 share the first triangle; face 3 differs only in its normal, which gives a
  // dot product of +10 and gets it culled.
  const int firstCorner[5] = {0, 3, 6, 0, 0};
  for (int k = 0; k < 5; ++k) {
    for (int c = 0; c < 3; ++c) faces[k].vertices[c] = &v[firstCorner[k] + c];
    faces[k].nz = k == 3 ? 1.0 : -1.0;
    faces[k].material = &material;
  }
  Object object{};
  object.vertexCount = 9;
  object.faceCount = 5;
  object.vertices = v;
  object.faces = faces;
  object.cullBackfaces = 1;
  Light off{};  // type 0: ignored, not dropped
  FrameContext context;

  // Both ways of ending a frame must give the same counts.
  for (bool present : {false, true}) {
    SCOPED_TRACE(present);
    beginFrame(context, cam);
    addLight(context, &off);
    addObject(context, &object);
    addObject(context, &object);
    // A reference, so the checks after the frame's end see the updated counts.
    const FrameStats& s = context.stats();
    EXPECT_EQ(s.drawn, 0u);  // not before the frame ends
    if (present) {
      endFrameAndPresent(
          context, [](void*, int32_t, int32_t) {}, [](void*, int32_t, int32_t) {}, nullptr);
    } else {
      endFrame(context);
    }
    // The object is added twice, doubling each fate: 2 culled + 4 clipped + 4 drawn = 10
    // submitted.
    EXPECT_EQ(s.submitted, 10u);
    EXPECT_EQ(s.culled, 2u);
    EXPECT_EQ(s.clipped, 4u);
    EXPECT_EQ(s.drawn, 4u);
    EXPECT_EQ(s.dropped, 0u);
    EXPECT_EQ(s.objectsDropped, 0u);
    EXPECT_EQ(s.lightsDropped, 0u);
  }
  beginFrame(context, cam);  // the next frame counts afresh
  EXPECT_EQ(context.stats().submitted, 0u);
  EXPECT_EQ(context.stats().drawn, 0u);
  endFrame(context);
  freeCamera(cam);
}

// A null camera makes a frame that draws nothing, and is not a reason to
// read the camera of the frame before.
TEST(FaceQueue, AFrameWithoutACameraTakesNothingAndDrawsNothing) {
  std::vector<uint8_t> frame(64 * 64);
  Camera* cam = newCamera(64, 64, 1.0, 60.0, 1, frame.data(), nullptr);
  ASSERT_NE(cam, nullptr);
  OneFace one;
  one.material.paletteBase = 7;
  one.material.colorsUsed = 1;
  FrameContext context;
  for (bool present : {false, true}) {
    SCOPED_TRACE(present);
    beginFrame(context, cam);  // a real frame first, left behind in the state
    endFrame(context);
    // Presents whatever spans the real frame left, with callbacks that do nothing, so the curMax
    // check below concerns the null-camera frame.
    presentSpans(
        cam, [](Camera*, int32_t, int32_t) {}, [](Camera*, int32_t, int32_t) {});
    std::fill(frame.begin(), frame.end(), uint8_t{0});

    beginFrame(context, nullptr);
    EXPECT_EQ(context.state.camera, nullptr);
    addLight(context, &one.light);
    addObject(context, &one.object);
    // submitObject is a separate way into the queue and must refuse a frame without a camera too.
    submitObject(context, &one.object, nullptr, nullptr);
    EXPECT_EQ(context.state.lightCount, 0);
    EXPECT_EQ(context.state.queuedCount, 0);
    // Reaches the callbacks through the user pointer, since lambdas passed as plain function
    // pointers cannot capture it.
    int calls = 0;
    if (present) {
      endFrameAndPresent(
          context, [](void* n, int32_t, int32_t) { ++*static_cast<int*>(n); },
          [](void* n, int32_t, int32_t) { ++*static_cast<int*>(n); }, &calls);
    } else {
      endFrame(context);
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(context.state.queue, nullptr);
    EXPECT_EQ(context.state.lights, nullptr);
    EXPECT_EQ(std::count(frame.begin(), frame.end(), uint8_t{0}), 64 * 64);
    for (int r = 0; r < 64; ++r) EXPECT_EQ(cam->spans[r].curMax, 0) << r;
  }
  // And the same face with the camera is drawn.
  beginFrame(context, cam);
  // The control: with a camera the same face is queued and leaves pixels of 7, so the empty
  // results above come from the missing camera and not from an invisible face.
  addLight(context, &one.light);
  addObject(context, &one.object);
  EXPECT_EQ(context.state.queuedCount, 1);
  endFrame(context);
  EXPECT_GT(std::count(frame.begin(), frame.end(), uint8_t{7}), 0);
  freeCamera(cam);
}

}  // namespace
}  // namespace veldo

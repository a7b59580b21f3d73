#include <gtest/gtest.h>
#include <veldo/material/material.h>
#include <veldo/render/frame.h>
#include <veldo/render/submit.h>
#include <veldo/scene/object.h>

#include <vector>

namespace veldo {
namespace {

// A 3DS file chains every further mesh into child slot 0 of the one before,
// so a small hostile file makes a very deep tree. Submitting it must not
// exhaust the stack, and the deepest mesh's face still comes first.
TEST(SubmitDeepTree, LongSlotZeroChainIsWalkedWithoutRecursion) {
  const int depth = 200000;
  Material material{};
  std::vector<Object> chain(depth);
  std::vector<Vertex> vertices(3 * depth);
  std::vector<Face> faces(depth);
  for (int i = 0; i < depth; ++i) {
    Object& o = chain[i];
    o.vertexCount = 3;
    o.faceCount = 1;
    o.vertices = &vertices[3 * i];
    o.faces = &faces[i];
    o.vertices[0] = Vertex{};
    o.vertices[1] = Vertex{};
    o.vertices[1].x = 1.0;
    o.vertices[2] = Vertex{};
    o.vertices[2].y = 1.0;
    for (int k = 0; k < 3; ++k) o.faces[0].vertices[k] = &o.vertices[k];
    o.faces[0].material = &material;
    if (i + 1 < depth) o.children[0] = &chain[i + 1];
  }
  chain[0].posZ = 10.0;
  std::vector<uint8_t> frame(64 * 64);
  Camera* cam = newCamera(64, 64, 1.0, 90.0, 0, frame.data(), nullptr);
  beginFrame(cam);
  addObject(&chain[0]);
  ASSERT_EQ(renderState.queuedCount, depth);
  EXPECT_EQ(renderState.queue[0].face, &faces[depth - 1]);
  EXPECT_EQ(renderState.queue[depth - 1].face, &faces[0]);
  EXPECT_EQ(vertices[3 * (depth - 1)].viewZ, 10.0);  // the root's position reaches the leaf
  renderState.queuedCount = 0;                       // release without drawing
  endFrame();
  freeCamera(cam);
}

}  // namespace
}  // namespace veldo

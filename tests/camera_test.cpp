/*
 * Checks what a new camera holds and how presentSpans turns its row spans, or its clip rectangle
 * when there is no table, into copy and clear calls. Both recorders append to the list behind
 * gCalls, which the fixture sets before a test and nulls afterwards. Tests write spans or clip
 * edges straight into the camera, present, and compare the recorded calls; an offset is row times
 * 40 plus column.
 */
#include <gtest/gtest.h>
#include <veldo/render/camera.h>

#include <vector>

namespace veldo {
namespace {

struct Call {
  char kind;
  int32_t offset;
  int32_t length;
};
// The callbacks have no parameter for a destination, so they reach the list through this global.
// They don't check it for null, so they may run only while a fixture test is active.
std::vector<Call>* gCalls = nullptr;
void recordCopy(Camera*, int32_t offset, int32_t length) {
  gCalls->push_back({'c', offset, length});
}
void recordClear(Camera*, int32_t offset, int32_t length) {
  gCalls->push_back({'x', offset, length});
}

struct CameraFixture : ::testing::Test {
  std::vector<uint8_t> frame = std::vector<uint8_t>(40 * 4);
  std::vector<Call> calls;
  void SetUp() override { gCalls = &calls; }
  void TearDown() override { gCalls = nullptr; }
};

TEST_F(CameraFixture, NewCameraDefaults) {
  float z[16 * 4] = {};
  Camera* withZ = newCamera(40, 4, 1.2, 40.0, 1, frame.data(), z);
  Camera* noZ = newCamera(41, 5, 1.2, 40.0, 0, frame.data(), nullptr);
  ASSERT_NE(withZ, nullptr);
  ASSERT_NE(noZ, nullptr);
  EXPECT_EQ(withZ->sortOrder, 0);
  EXPECT_EQ(noZ->sortOrder, 1);
  EXPECT_EQ(withZ->nearClip, 0.01);
  EXPECT_EQ(withZ->farClip, 8e30);
  // Halves round down: 41 / 2 gives 20 and 5 / 2 gives 2.
  EXPECT_EQ(noZ->centerX, 20);
  EXPECT_EQ(noZ->centerY, 2);
  EXPECT_EQ(noZ->clipRight, 41);
  EXPECT_EQ(noZ->clipBottom, 5);
  EXPECT_EQ(noZ->vertexLighting, 1);
  EXPECT_EQ(noZ->envMapping, 1);
  EXPECT_EQ(noZ->spans, nullptr);
  ASSERT_NE(withZ->spans, nullptr);
  for (int r = 0; r < 4; ++r) {
    // An empty span is inverted, the width as minimum and 0 as maximum, so widening it by min and
    // max with a run gives just that run.
    EXPECT_EQ(withZ->spans[r].curMin, 40);
    EXPECT_EQ(withZ->spans[r].curMax, 0);
    EXPECT_EQ(withZ->spans[r].prevMin, 40);
    EXPECT_EQ(withZ->spans[r].prevMax, 0);
  }
  freeCamera(withZ);
  freeCamera(noZ);
}

// Rows: 0 drawn in neither frame, 1 only in the previous frame, 2 only now,
// 3 in both with disjoint spans (copied as one run over the gap).
TEST_F(CameraFixture, PresentSpansCopiesAllRowsBeforeClearingAndRollsOver) {
  Camera* cam = newCamera(40, 4, 1.2, 40.0, 1, frame.data(), nullptr);
  ASSERT_NE(cam->spans, nullptr);
  // The members are curMin, curMax, prevMin, prevMax. A maximum is one past the last column, so 5
  // to 9 is four pixels.
  cam->spans[1] = LineSpan{40, 0, 5, 9};
  cam->spans[2] = LineSpan{10, 20, 40, 0};
  cam->spans[3] = LineSpan{30, 35, 2, 4};
  presentSpans(cam, recordCopy, recordClear);
  // Row 3 runs from min(30, 2) = 2 to max(35, 4) = 35, so 33 bytes at 122. Row 1 is copied because
  // the previous frame drew there, but not cleared, as this frame didn't.
  const std::vector<std::tuple<char, int32_t, int32_t>> expected = {{'c', 40 + 5, 4},
                                                                    {'c', 80 + 10, 10},
                                                                    {'c', 120 + 2, 33},
                                                                    {'x', 80 + 10, 10},
                                                                    {'x', 120 + 30, 5}};
  ASSERT_EQ(calls.size(), expected.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].kind, std::get<0>(expected[i])) << i;
    EXPECT_EQ(calls[i].offset, std::get<1>(expected[i])) << i;
    EXPECT_EQ(calls[i].length, std::get<2>(expected[i])) << i;
  }
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(cam->spans[r].curMin, 40);
    EXPECT_EQ(cam->spans[r].curMax, 0);
  }
  EXPECT_EQ(cam->spans[1].prevMin, 40);
  EXPECT_EQ(cam->spans[1].prevMax, 0);
  EXPECT_EQ(cam->spans[2].prevMin, 10);
  EXPECT_EQ(cam->spans[2].prevMax, 20);
  // The next presentation copies what this frame drew once more and clears nothing.
  calls.clear();
  presentSpans(cam, recordCopy, recordClear);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, 'c');
  EXPECT_EQ(calls[0].offset, 80 + 10);
  EXPECT_EQ(calls[1].offset, 120 + 30);
  freeCamera(cam);
}

TEST_F(CameraFixture, PresentWithoutTableHandsOverTheClipRectangle) {
  Camera* cam = newCamera(40, 4, 1.2, 40.0, 0, frame.data(), nullptr);
  // Bottom and right are exclusive: rows 1 and 2, columns 5 to 24, so 20 bytes at 1 * 40 + 5 = 45
  // and at 85.
  cam->clipTop = 1;
  cam->clipBottom = 3;
  cam->clipLeft = 5;
  cam->clipRight = 25;
  presentSpans(cam, recordCopy, recordClear);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].kind, 'c');
  EXPECT_EQ(calls[0].offset, 45);
  EXPECT_EQ(calls[1].offset, 85);
  EXPECT_EQ(calls[2].kind, 'x');
  EXPECT_EQ(calls[2].offset, 45);
  EXPECT_EQ(calls[3].offset, 85);
  for (const Call& c : calls) EXPECT_EQ(c.length, 20);
  freeCamera(cam);
}

TEST_F(CameraFixture, ResetAndDropSpans) {
  Camera* cam = newCamera(40, 4, 1.2, 40.0, 1, frame.data(), nullptr);
  cam->spans[2] = LineSpan{3, 7, 1, 9};
  // Empties the current and the previous half of each row but keeps the table.
  resetSpans(cam);
  ASSERT_NE(cam->spans, nullptr);
  EXPECT_EQ(cam->spans[2].curMin, 40);
  EXPECT_EQ(cam->spans[2].prevMax, 0);
  dropSpans(cam);
  EXPECT_EQ(cam->spans, nullptr);
  dropSpans(cam);  // no table: nothing to release
  freeCamera(cam);
}

}  // namespace
}  // namespace veldo

/*
 * Pins down the sign, order and constants of the rotation, composition and normalisation helpers
 * with points whose images can be worked out by hand, allowing 1e-12 where points are transformed
 * and comparing exactly elsewhere.
 */
#include <gtest/gtest.h>
#include <veldo/scene/matrix.h>

#include <cmath>

namespace veldo {
namespace {

void expectPoint(const Matrix4& m, double x, double y, double z, double ex, double ey, double ez) {
  double ox, oy, oz;
  transformPoint(m, x, y, z, &ox, &oy, &oz);
  EXPECT_NEAR(ox, ex, 1e-12);
  EXPECT_NEAR(oy, ey, 1e-12);
  EXPECT_NEAR(oz, ez, 1e-12);
}

TEST(SceneMatrix, RotationDirections) {
  Matrix4 m;
  buildRotation(m, 3, 90.0);
  expectPoint(m, 1, 0, 0, 0, -1, 0);
  buildRotation(m, 1, 90.0);
  expectPoint(m, 0, 0, -1, 0, -1, 0);
  buildRotation(m, 2, 90.0);
  expectPoint(m, 1, 0, 0, 0, 0, 1);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(m.m[12 + r], r == 3 ? 1.0 : 0.0);
  // The conversion constant is the one of the 11-digit pi, not pi / 180.
  buildRotation(m, 3, 1.0);
  // The two constants differ by about 1e-15, which the tolerance of expectPoint would hide, so
  // this comparison is exact.
  EXPECT_EQ(m.m[1], std::sin(0.017453292519944444));
}

TEST(SceneMatrix, RotationAboutAnAxisThatDoesNotExistIsNoTurn) {
  // Guards on both sides: the matrix is written and nothing around it.
  struct {
    double before[8];
    Matrix4 m;
    double after[8];
  } box;
  for (uint8_t axis : {0, 4, 255}) {
    for (double& g : box.before) g = 7.0;
    for (double& g : box.after) g = 7.0;
    // The 5.0 fill exposes any element buildRotation fails to write; indices 0, 5, 10 and 15 are
    // the diagonal.
    for (double& e : box.m.m) e = 5.0;
    buildRotation(box.m, axis, 30.0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(box.m.m[i], i % 5 == 0 ? 1.0 : 0.0) << int{axis};
    for (double g : box.before) EXPECT_EQ(g, 7.0);
    for (double g : box.after) EXPECT_EQ(g, 7.0);
  }
}

TEST(SceneMatrix, ComposeAppliesTheOldMatrixFirst) {
  Matrix4 d, s;
  buildTranslation(d, 1.0, 2.0, 3.0);
  buildRotation(s, 3, 90.0);
  double x, y, z, rx, ry, rz;
  transformPoint(d, 0.5, -1.0, 2.0, &x, &y, &z);
  transformPoint(s, x, y, z, &rx, &ry, &rz);
  // The result replaces d, so the expected point has to be computed before this call. In the
  // opposite order the origin would land on (1,2,3).
  composeMatrix(d, s);
  expectPoint(d, 0.5, -1.0, 2.0, rx, ry, rz);
  expectPoint(d, 0, 0, 0, 2, -1, 3);  // translate to (1,2,3), then rotate
}

TEST(SceneMatrix, Normalize3) {
  struct Case {
    double in[3], out[3];
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{0, 7e-6, -7e-6}, {0, 0, 0}},  // 9.8e-11
      {{3, 0, 4}, {0.6, 0, 0.8}},
      {{0, -2e-5, 0}, {0, -1, 0}},
  };
  // Squared lengths 9.8e-11 and 4e-10 fall on opposite sides of the cutoff: the first vector
  // becomes zero, the second a unit vector.
  for (const Case& c : cases) {
    double x = c.in[0], y = c.in[1], z = c.in[2];
    normalize3(&x, &y, &z);
    EXPECT_EQ(x, c.out[0]) << c.in[0] << ' ' << c.in[1] << ' ' << c.in[2];
    EXPECT_EQ(y, c.out[1]);
    EXPECT_EQ(z, c.out[2]);
  }
  EXPECT_EQ(dot3(1, 2, 3, 4, -5, 6), 12.0);
}

}  // namespace
}  // namespace veldo

#include <veldo/scene/matrix.h>

#include <cmath>

namespace veldo {

void buildRotation(Matrix4& m, uint8_t axis, double degrees) {
  const double theta = degrees * degToRad;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  for (double& e : m.m) e = 0.0;
  m.m[15] = 1.0;
  if (axis < 1 || axis > 3) {
    // There is no such axis to turn about: no turn at all.
    m.m[0] = m.m[5] = m.m[10] = 1.0;
    return;
  }
  const int a = axis - 1;
  m.m[a * 4 + a] = 1.0;
  // Axis 1 rotates rows/columns 1 and 2, axis 2 rows 2 and 0, axis 3 rows 0 and 1.
  const int i = axis % 3;
  const int j = (i + 1) % 3;
  m.m[i * 4 + i] = c;
  m.m[i * 4 + j] = s;
  m.m[j * 4 + j] = c;
  m.m[j * 4 + i] = -s;
}

void buildTranslation(Matrix4& m, double x, double y, double z) {
  for (double& e : m.m) e = 0.0;
  m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0;
  m.m[3] = x;
  m.m[7] = y;
  m.m[11] = z;
}

void composeMatrix(Matrix4& dst, const Matrix4& src) {
  const Matrix4 t = dst;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      dst.m[r * 4 + c] = src.m[r * 4 + 0] * t.m[0 * 4 + c] + src.m[r * 4 + 1] * t.m[1 * 4 + c] +
                         src.m[r * 4 + 2] * t.m[2 * 4 + c] + src.m[r * 4 + 3] * t.m[3 * 4 + c];
    }
  }
}

}  // namespace veldo

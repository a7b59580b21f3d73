// 4x4 matrices and 3-vectors of doubles.
//
// Conventions
// - Matrix4 is row-major: element (r, c) is m[r * 4 + c]. Points are column
//   vectors; a matrix maps (x, y, z, 1) through its first three rows. Every
//   builder leaves row 3 as (0, 0, 0, 1); transformPoint never reads row 3.
// - Angles are in degrees; degrees become radians with degToRad
//   (3.14159265359 / 180, deliberately not the closer value of pi / 180).
// - Nothing here allocates. buildRotation with an axis other than 1, 2 or 3
//   gives the identity.
#pragma once

#include <cmath>
#include <cstdint>

namespace veldo {

/// Degrees to radians: 3.14159265359 / 180.
inline constexpr double degToRad = 0.017453292519944444;

/// A 4 × 4 matrix of doubles.
struct Matrix4 {
  double m[16];  ///< row-major, element (r, c) at m[r * 4 + c]
};

/// Rotation about axis 1 (x), 2 (y) or 3 (z) by `degrees`. Overwrites all of m.
/// Any other axis gives the identity.
void buildRotation(Matrix4& m, uint8_t axis, double degrees);

/// Identity with the translation (x, y, z) in column 3. Overwrites all of m.
void buildTranslation(Matrix4& m, double x, double y, double z);

/// dst = src x dst: the result first applies the old dst, then src.
/// src and dst must be different matrices.
void composeMatrix(Matrix4& dst, const Matrix4& src);

// The vector operations are inline: the renderer calls them millions of
// times a second for every vertex and face.

/// (outX, outY, outZ) = rows 0..2 of m times (x, y, z, 1), terms added in
/// column order.
inline void transformPoint(const Matrix4& m, double x, double y, double z, double* outX,
                           double* outY, double* outZ) {
  const double* e = m.m;
  const double rx = e[0] * x + e[1] * y + e[2] * z + e[3];
  const double ry = e[4] * x + e[5] * y + e[6] * z + e[7];
  const double rz = e[8] * x + e[9] * y + e[10] * z + e[11];
  *outX = rx;
  *outY = ry;
  *outZ = rz;
}

/// Scales (x, y, z) to unit length in place; a vector whose squared length is
/// at most 1e-10 becomes (0, 0, 0).
inline void normalize3(double* x, double* y, double* z) {
  const double q = *x * *x + *y * *y + *z * *z;
  if (q <= 1e-10) {
    *x = *y = *z = 0.0;
    return;
  }
  const double len = std::sqrt(q);
  *x /= len;
  *y /= len;
  *z /= len;
}

/// ax * bx + ay * by + az * bz.
inline double dot3(double ax, double ay, double az, double bx, double by, double bz) {
  return ax * bx + ay * by + az * bz;
}

}  // namespace veldo

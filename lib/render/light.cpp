#include <veldo/render/frame.h>

#include <cstdlib>

namespace veldo {

Light* newLight() {
  return static_cast<Light*>(std::calloc(1, sizeof(Light)));
}

void freeLight(Light* light) noexcept {
  std::free(light);
}

Light* setLight(Light* light, uint8_t type, double x, double y, double z, double intensity) {
  light->type = type;
  light->intensity = intensity;
  if (type == 1) {
    // x, y, z are angles: turn the straight-ahead vector (0, 0, -1) about
    // axis 1, then 2, then 3.
    Matrix4 m;
    Matrix4 r;
    buildRotation(m, 1, x);
    buildRotation(r, 2, y);
    composeMatrix(m, r);
    buildRotation(r, 3, z);
    composeMatrix(m, r);
    transformPoint(m, 0.0, 0.0, -1.0, &light->x, &light->y, &light->z);
  } else if (type == 2) {
    light->x = x;
    light->y = y;
    light->z = z;
  }
  return light;
}

}  // namespace veldo

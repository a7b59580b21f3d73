// The smallest complete Veldo program: one lit triangle, drawn into a
// 48 x 24 frame buffer and printed as text.
#include <veldo/veldo.h>

#include <cstdio>
#include <vector>

int main() {
  using namespace veldo;
  const int width = 48;
  const int height = 24;
  std::vector<uint8_t> frame(width * height);
  std::vector<float> depth(width * height);

  // A material with a 16-shade ramp, fitted into palette entries 1..254.
  Material material{};
  material.shadeCount = 16;
  material.shadeMode = 1;  // flat: one light value per face
  material.diffuse[0] = 200;
  material.diffuse[1] = 120;
  material.diffuse[2] = 40;
  uint8_t palette[768] = {};
  beginPalette(palette, 1, 255);
  addPaletteMaterial(&material);
  endPalette();

  // One triangle facing the camera, 16 units in front of it.
  Object* tri = newObject(3, 1);
  if (tri == nullptr) return 1;
  const double corners[3][2] = {{-3.0, -2.0}, {0.0, 3.0}, {3.0, -2.0}};
  for (int k = 0; k < 3; ++k) {
    tri->vertices[k].x = corners[k][0];
    tri->vertices[k].y = corners[k][1];
    tri->faces[0].vertices[k] = &tri->vertices[k];
  }
  assignMaterial(tri, &material, 1);
  recomputeNormals(tri);
  tri->posZ = 16.0;

  Light* light = setLight(newLight(), 1, 0, 0, 0, 0.9);  // shines along +z
  Camera* camera = newCamera(width, height, 1.0, 60.0, 0, frame.data(), depth.data());

  beginFrame(camera);
  addLight(light);
  addObject(tri);
  endFrame();

  const char ramp[] = " .:-=+*#%@";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t p = frame[y * width + x];
      const int level = p == 0 ? 0 : 1 + (p - material.paletteBase) * 8 / 16;
      std::putchar(ramp[level]);
    }
    std::putchar('\n');
  }
  freeCamera(camera);
  freeLight(light);
  freeObject(tri);
  return 0;
}

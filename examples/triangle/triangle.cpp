// The smallest complete Veldo program: one lit triangle, drawn into a
// 48 x 24 frame buffer and printed as text.
#include <cstdio>
#include <exception>
#include <veldo/veldo.hpp>

int main() try {
  using namespace veldo;
  const int width = 48;
  const int height = 24;
  OwnedCamera camera(width, height, 1.0, 60.0, {.trackSpans = false});

  // A material with a 16-shade ramp, fitted into palette entries 1..254.
  Material material{};
  material.shadeCount = 16;
  setShading(material, Shading::flat);  // one light value per face
  material.diffuse[0] = 200;
  material.diffuse[1] = 120;
  material.diffuse[2] = 40;
  Palette palette{};
  buildPalette(palette, 1, 255, {&material});

  // One triangle facing the camera, 16 units in front of it.
  ObjectPtr tri = makeObject(3, 1);
  LightPtr light = makeVectorLight({}, 0.9);  // no turn: shines along +z
  if (!tri || !light) {
    std::fputs("triangle: out of memory\n", stderr);
    return 1;
  }
  const double corners[3][2] = {{-3.0, -2.0}, {0.0, 3.0}, {3.0, -2.0}};
  for (int k = 0; k < 3; ++k) {
    tri->vertices[k].x = corners[k][0];
    tri->vertices[k].y = corners[k][1];
    tri->faces[0].vertices[k] = &tri->vertices[k];
  }
  assignMaterial(tri.get(), &material, 1);
  recomputeNormals(tri.get());
  tri->posZ = 16.0;

  FrameContext frame;
  beginFrame(frame, camera.get());
  addLight(frame, light.get());
  addObject(frame, tri.get());
  endFrame(frame);

  const char ramp[] = " .:-=+*#%@";
  const auto pixels = camera.frameBuffer();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t p = pixels[y * width + x];
      const int level = p == 0 ? 0 : 1 + (p - material.paletteBase) * 8 / 16;
      std::putchar(ramp[level]);
    }
    std::putchar('\n');
  }
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "triangle: %s\n", e.what());
  return 1;
}

// Loads a 3DS mesh and a PCX texture, fits the textured material into a
// palette, renders one 320 x 200 frame and writes it as an indexed PNG.
//
//   render_png MESH.3ds TEXTURE.pcx OUT.png
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <veldo/veldo.hpp>

namespace {

// The frame as an 8-bit indexed PNG with the palette's colours.
bool writePng(const char* path, std::span<const uint8_t> pixels, int width, int height,
              const veldo::Palette& palette) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "wb"), &std::fclose);
  if (!file) {
    std::perror(path);
    return false;
  }
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> png(spng_ctx_new(SPNG_CTX_ENCODER),
                                                     &spng_ctx_free);
  int rc = png ? spng_set_png_file(png.get(), file.get()) : SPNG_EMEM;
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(width);
  ihdr.height = static_cast<uint32_t>(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
  if (rc == 0) rc = spng_set_ihdr(png.get(), &ihdr);
  spng_plte plte{};
  plte.n_entries = 256;
  for (int i = 0; i < 256; ++i) {
    plte.entries[i].red = palette[3 * i];
    plte.entries[i].green = palette[3 * i + 1];
    plte.entries[i].blue = palette[3 * i + 2];
  }
  if (rc == 0) rc = spng_set_plte(png.get(), &plte);
  if (rc == 0) {
    rc = spng_encode_image(png.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG,
                           SPNG_ENCODE_FINALIZE);
  }
  png.reset();
  if (rc != 0) {
    std::fprintf(stderr, "%s: %s\n", path, spng_strerror(rc));
    return false;
  }
  if (std::fclose(file.release()) != 0) {
    std::perror(path);
    return false;
  }
  return true;
}

// Moves the tree's box to the origin and scales the tree so that the box
// spans 2 units across.
void centre(veldo::Object& object) {
  const veldo::Bounds box = veldo::treeBounds(&object);
  if (veldo::boundsEmpty(box)) return;
  const double* lo = box.min;
  const double* hi = box.max;
  const double size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  veldo::moveObject(&object, -(lo[0] + hi[0]) / 2, -(lo[1] + hi[1]) / 2, -(lo[2] + hi[2]) / 2);
  if (size > 0) veldo::scaleObject(&object, 2.0 / size);
}

}  // namespace

int main(int argc, char** argv) try {
  using namespace veldo;
  if (argc != 4) {
    std::fputs("usage: render_png MESH.3ds TEXTURE.pcx OUT.png\n", stderr);
    return 2;
  }
  constexpr int width = 320;
  constexpr int height = 200;

  Material material{};
  Loaded<TexturePtr> texture = loadTexture(argv[2]);
  if (!texture) {
    std::fprintf(stderr, "%s: %s\n", argv[2], texture.error().reason.c_str());
    return 1;
  }
  Loaded<ObjectPtr> mesh = loadMesh(argv[1], &material);
  if (!mesh) {
    std::fprintf(stderr, "%s: %s\n", argv[1], mesh.error().reason.c_str());
    return 1;
  }

  // A Gouraud-shaded texture: up to 200 shades of the texture's colours,
  // fitted into palette entries 1..254 (entry 0 stays the black background).
  material.texture = texture.get();
  material.shadeCount = 200;
  setShading(material, Shading::gouraud);
  material.diffuse[0] = material.diffuse[1] = material.diffuse[2] = 110;
  material.specular[0] = material.specular[1] = material.specular[2] = 120;
  material.shininess = 10;
  material.envScale = 1.0;
  Palette palette{};
  buildPalette(palette, 1, 255, {&material});

  Object& object = *mesh;
  centre(object);
  object.rotX = -30.0;
  object.rotY = 35.0;
  object.posZ = 9.0;

  LightPtr key = makeVectorLight({.aboutX = -20, .aboutY = 30}, 0.8);
  LightPtr fill = makeVectorLight({.aboutX = 10, .aboutY = -40}, 0.3);
  if (!key || !fill) {
    std::fputs("render_png: out of memory\n", stderr);
    return 1;
  }
  OwnedCamera camera(width, height, (3.0 * width) / (4.0 * height), 40.0);

  FrameContext frame;
  beginFrame(frame, camera.get());
  addLight(frame, key.get());
  addLight(frame, fill.get());
  addObject(frame, &object);
  endFrame(frame);

  return writePng(argv[3], camera.frameBuffer(), width, height, palette) ? 0 : 1;
} catch (const std::exception& e) {
  std::fprintf(stderr, "render_png: %s\n", e.what());
  return 1;
}

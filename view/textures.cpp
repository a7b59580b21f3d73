#include "textures.h"

#include <SDL.h>
#include <SDL_image.h>
#include <libimagequant.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace veldo::view {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool endsWithPcx(const std::string& path) {
  return lower(fs::path(path).extension().string()) == ".pcx";
}

// The power of two nearest to n (by ratio), 1 to 1024.
int nearestPowerOfTwo(int n) {
  int p = 1;
  while (p < 1024 && p * 2 <= n) p *= 2;
  if (p < 1024 && n - p > p * 2 - n) p *= 2;
  return p;
}

using SurfacePtr = std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)>;

bool pcxImage(const std::string& path, Image& out, std::string& error) {
  Loaded<TexturePtr> loaded = loadTexture(path);
  if (!loaded) {
    error = loaded.error().reason;
    return false;
  }
  const Texture* t = loaded.get();
  out.width = 1 << t->widthLog2;
  out.height = 1 << t->heightLog2;
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (size_t i = 0; i < static_cast<size_t>(out.width) * out.height; ++i) {
    const uint8_t* c = t->palette + 3 * t->pixels[i];
    out.rgba[4 * i] = c[0];
    out.rgba[4 * i + 1] = c[1];
    out.rgba[4 * i + 2] = c[2];
    out.rgba[4 * i + 3] = 255;
  }
  return true;
}

}  // namespace

bool loadImage(const std::string& path, Image& out, std::string& error) {
  if (endsWithPcx(path)) return pcxImage(path, out, error);
  SurfacePtr loaded(IMG_Load(path.c_str()), SDL_FreeSurface);
  if (!loaded) {
    error = IMG_GetError();
    return false;
  }
  SurfacePtr rgba(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0),
                  SDL_FreeSurface);
  if (!rgba) {
    error = SDL_GetError();
    return false;
  }
  const int w = nearestPowerOfTwo(rgba->w);
  const int h = nearestPowerOfTwo(rgba->h);
  if (w != rgba->w || h != rgba->h) {
    SurfacePtr scaled(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32),
                      SDL_FreeSurface);
    if (!scaled || SDL_SoftStretchLinear(rgba.get(), nullptr, scaled.get(), nullptr) != 0) {
      error = SDL_GetError();
      return false;
    }
    rgba = std::move(scaled);
  }
  out.width = w;
  out.height = h;
  out.rgba.resize(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    std::memcpy(&out.rgba[static_cast<size_t>(y) * w * 4],
                static_cast<const uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * rgba->pitch,
                static_cast<size_t>(w) * 4);
  }
  return true;
}

TexturePtr quantizeImage(const Image& image, int colors, double brightness) {
  colors = std::clamp(colors, 1, 255);
  const size_t n = static_cast<size_t>(image.width) * image.height;
  int w = 0, h = 0;
  while ((1 << w) < image.width) ++w;
  while ((1 << h) < image.height) ++h;
  // Zero pixels and a black palette, filled in below.
  TexturePtr t(newTexture(static_cast<uint8_t>(w), static_cast<uint8_t>(h), nullptr, nullptr, 1));
  if (!t) return nullptr;
  auto scale = [&](uint8_t c) { return static_cast<uint8_t>(c * brightness + 0.5); };

  bool done = false;
  if (colors >= 2) {
    liq_attr* attr = liq_attr_create();
    liq_image* img = nullptr;
    liq_result* result = nullptr;
    // Speed 8 of 10: textures are small and their colours few.
    if (attr != nullptr && liq_set_max_colors(attr, colors) == LIQ_OK &&
        liq_set_speed(attr, 8) == LIQ_OK) {
      img = liq_image_create_rgba(attr, image.rgba.data(), image.width, image.height, 0);
    }
    if (img != nullptr && liq_image_quantize(img, attr, &result) == LIQ_OK) {
      liq_set_dithering_level(result, 0.5f);
      if (liq_write_remapped_image(result, img, t->pixels, n) == LIQ_OK) {
        const liq_palette* p = liq_get_palette(result);
        for (unsigned i = 0; i < p->count && i < 256; ++i) {
          t->palette[3 * i] = scale(p->entries[i].r);
          t->palette[3 * i + 1] = scale(p->entries[i].g);
          t->palette[3 * i + 2] = scale(p->entries[i].b);
        }
        t->colorCount = static_cast<uint8_t>(std::max(1u, p->count));
        done = true;
      }
    }
    if (result != nullptr) liq_result_destroy(result);
    if (img != nullptr) liq_image_destroy(img);
    if (attr != nullptr) liq_attr_destroy(attr);
  }
  if (!done) {
    // One colour: the image's mean.
    uint64_t sum[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
      for (int k = 0; k < 3; ++k) sum[k] += image.rgba[4 * i + k];
    }
    for (int k = 0; k < 3; ++k) {
      t->palette[k] = scale(static_cast<uint8_t>(n == 0 ? 0 : sum[k] / n));
    }
    std::memset(t->pixels, 0, n);
    t->colorCount = 1;
  }
  return t;
}

std::string findTexture(const std::string& name, const std::vector<std::string>& folders) {
  std::string base = name;
  const size_t cut = base.find_last_of("/\\");
  if (cut != std::string::npos) base = base.substr(cut + 1);
  if (base.empty()) return "";
  const std::string wanted = lower(base);
  for (const std::string& folder : folders) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
      if (lower(e.path().filename().string()) == wanted && e.is_regular_file(ec)) {
        return e.path().string();
      }
    }
  }
  return "";
}

std::vector<std::string> textureFolders(const std::string& modelPath,
                                        const std::vector<std::string>& extra) {
  fs::path dir = fs::path(modelPath).parent_path();
  if (dir.empty()) dir = ".";
  std::vector<std::string> folders{dir.string()};
  for (const char* sibling : {"textures", "maps"}) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
      if (lower(e.path().filename().string()) == sibling && e.is_directory(ec)) {
        folders.push_back(e.path().string());
      }
    }
  }
  folders.insert(folders.end(), extra.begin(), extra.end());
  return folders;
}

}  // namespace veldo::view

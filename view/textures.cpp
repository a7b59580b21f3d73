#include "textures.h"

#include <SDL.h>
#include <SDL_image.h>
#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

namespace veldo::view {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string extensionOf(const std::string& path) {
  return lower(fs::path(path).extension().string());
}

// The image kinds that can be read, in the order of preference for a
// texture found by its base name.
constexpr std::array<const char*, 10> kReadable = {".png", ".tga", ".jpg", ".jpeg", ".bmp",
                                                   ".pcx", ".gif", ".tif", ".tiff", ".webp"};

bool readable(const std::string& extension) {
  return std::find_if(kReadable.begin(), kReadable.end(),
                      [&](const char* e) { return extension == e; }) != kReadable.end();
}

// The power of two nearest to n (by ratio), 1 to kMaxTextureSide.
int nearestPowerOfTwo(int n) {
  int p = 1;
  while (p < kMaxTextureSide && p * 2 <= n) p *= 2;
  if (p < kMaxTextureSide && n - p > p * 2 - n) p *= 2;
  return p;
}

uint32_t be16(const uint8_t* p) {
  return (uint32_t{p[0]} << 8) | p[1];
}
uint32_t le16(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8);
}
uint32_t be32(const uint8_t* p) {
  return (be16(p) << 16) | be16(p + 2);
}
uint32_t le32(const uint8_t* p) {
  return le16(p) | (le16(p + 2) << 16);
}

// The size an image file declares, from its header: PNG, GIF, BMP, PCX and
// JPEG by their signatures, TGA (which has none) by its extension. False
// when the kind is not one of these or the header is cut short.
bool declaredSize(const std::string& path, int64_t& width, int64_t& height) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return false;
  uint8_t h[32] = {};
  const size_t n = std::fread(h, 1, sizeof h, f.get());
  if (n >= 24 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) {
    width = be32(h + 16);
    height = be32(h + 20);
    return true;
  }
  if (n >= 10 && std::memcmp(h, "GIF8", 4) == 0) {
    width = le16(h + 6);
    height = le16(h + 8);
    return true;
  }
  if (n >= 26 && h[0] == 'B' && h[1] == 'M') {
    if (le32(h + 14) == 12) {  // the old OS/2 header: 16-bit sides
      width = le16(h + 18);
      height = le16(h + 20);
    } else {
      width = static_cast<int32_t>(le32(h + 18));
      height = std::llabs(static_cast<int32_t>(le32(h + 22)));
    }
    return true;
  }
  if (n >= 12 && h[0] == 0x0A && extensionOf(path) == ".pcx") {
    width = static_cast<int64_t>(le16(h + 8)) - le16(h + 4) + 1;
    height = static_cast<int64_t>(le16(h + 10)) - le16(h + 6) + 1;
    return true;
  }
  if (n >= 4 && h[0] == 0xFF && h[1] == 0xD8) {
    // Segments up to the first start of frame, which holds the size.
    long at = 2;
    for (int segments = 0; segments < 4096; ++segments) {
      uint8_t m[9];
      if (std::fseek(f.get(), at, SEEK_SET) != 0 || std::fread(m, 1, 4, f.get()) != 4 ||
          m[0] != 0xFF) {
        return false;
      }
      if (m[1] == 0xFF) {  // fill byte
        ++at;
        continue;
      }
      const int marker = m[1];
      const bool frame =
          marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (frame) {
        if (std::fread(m + 4, 1, 5, f.get()) != 5) return false;
        height = be16(m + 5);
        width = be16(m + 7);
        return true;
      }
      at += 2 + static_cast<long>(be16(m + 2));
    }
    return false;
  }
  if (n >= 18 && extensionOf(path) == ".tga") {
    width = le16(h + 12);
    height = le16(h + 14);
    return true;
  }
  return false;
}

std::string sizeRefusal(int64_t width, int64_t height) {
  return "the image is " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels; textures are read up to " + std::to_string(kMaxImageSide) + " pixels a side";
}

// Source pixels on one axis and their weights for each result pixel:
// shrinking averages the source pixels a result pixel covers (by the share
// of each it covers), growing interpolates between the two nearest.
struct Taps {
  std::vector<std::vector<std::pair<int, float>>> of;  // per result pixel
};

Taps taps(int from, int to) {
  Taps t;
  t.of.resize(static_cast<size_t>(to));
  const double ratio = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    auto& list = t.of[static_cast<size_t>(i)];
    if (from >= to) {
      const double a = i * ratio, b = (i + 1) * ratio;
      for (int s = static_cast<int>(a); s < b && s < from; ++s) {
        const double cover = std::min<double>(b, s + 1) - std::max<double>(a, s);
        if (cover > 0) list.push_back({s, static_cast<float>(cover / ratio)});
      }
    } else {
      const double c = std::clamp((i + 0.5) * ratio - 0.5, 0.0, from - 1.0);
      const int s = static_cast<int>(c);
      const double f = c - s;
      list.push_back({s, static_cast<float>(1 - f)});
      if (f > 0 && s + 1 < from) list.push_back({s + 1, static_cast<float>(f)});
    }
  }
  return t;
}

// Resamples a width x height image, given row by row as RGBA bytes, to
// power-of-two sides: each source row is read once, into one row buffer.
void resample(int width, int height, const std::function<void(int, uint8_t*)>& row, Image& out) {
  const int w = nearestPowerOfTwo(width), h = nearestPowerOfTwo(height);
  std::vector<uint8_t> source(static_cast<size_t>(width) * 4);
  std::vector<float> across(static_cast<size_t>(w) * 4);
  std::vector<float> sum(static_cast<size_t>(w) * h * 4, 0.0f);
  const Taps horizontal = taps(width, w);
  const Taps vertical = taps(height, h);
  // Which result rows each source row feeds, and how much.
  std::vector<std::vector<std::pair<int, float>>> feeds(static_cast<size_t>(height));
  for (int y = 0; y < h; ++y) {
    for (const auto& [s, weight] : vertical.of[static_cast<size_t>(y)]) {
      feeds[static_cast<size_t>(s)].push_back({y, weight});
    }
  }
  for (int sy = 0; sy < height; ++sy) {
    if (feeds[static_cast<size_t>(sy)].empty()) continue;
    row(sy, source.data());
    for (int x = 0; x < w; ++x) {
      float c[4] = {0, 0, 0, 0};
      for (const auto& [s, weight] : horizontal.of[static_cast<size_t>(x)]) {
        for (int k = 0; k < 4; ++k) c[k] += weight * source[static_cast<size_t>(s) * 4 + k];
      }
      std::copy(c, c + 4, &across[static_cast<size_t>(x) * 4]);
    }
    for (const auto& [y, weight] : feeds[static_cast<size_t>(sy)]) {
      float* dst = &sum[static_cast<size_t>(y) * w * 4];
      for (size_t i = 0; i < across.size(); ++i) dst[i] += weight * across[i];
    }
  }
  out.width = w;
  out.height = h;
  out.rgba.resize(sum.size());
  for (size_t i = 0; i < sum.size(); ++i) {
    out.rgba[i] = static_cast<uint8_t>(std::clamp(std::lround(sum[i]), 0L, 255L));
  }
}

bool pcxImage(const std::string& path, Image& out, std::string& error) {
  Loaded<TexturePtr> loaded = loadTexture(path);
  if (!loaded) {
    error = loaded.error().reason;
    return false;
  }
  const Texture* t = loaded.get();
  const int width = 1 << t->widthLog2, height = 1 << t->heightLog2;
  resample(
      width, height,
      [&](int y, uint8_t* row) {
        const uint8_t* src = t->pixels + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
          const uint8_t* c = t->palette + 3 * src[x];
          row[4 * x] = c[0];
          row[4 * x + 1] = c[1];
          row[4 * x + 2] = c[2];
          row[4 * x + 3] = 255;
        }
      },
      out);
  return true;
}

using SurfacePtr = std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)>;

}  // namespace

namespace {

// Resamples a decoded surface, read in its own format whatever it is,
// rather than converted whole to RGBA first (which would hold a second
// copy of a large image).
bool surfaceImage(SDL_Surface* decoded, Image& out, std::string& error) {
  SurfacePtr image(decoded, SDL_FreeSurface);
  if (!image) {
    error = IMG_GetError();
    return false;
  }
  if (image->w > kMaxImageSide || image->h > kMaxImageSide) {
    error = sizeRefusal(image->w, image->h);
    return false;
  }
  if (image->w <= 0 || image->h <= 0) {
    error = "the image has no pixels";
    return false;
  }
  if (SDL_MUSTLOCK(image.get()) && SDL_LockSurface(image.get()) != 0) {
    error = SDL_GetError();
    return false;
  }
  const SDL_PixelFormat* format = image->format;
  const int bytes = format->BytesPerPixel;
  resample(
      image->w, image->h,
      [&](int y, uint8_t* row) {
        const auto* src = static_cast<const uint8_t*>(image->pixels) +
                          static_cast<size_t>(y) * static_cast<size_t>(image->pitch);
        for (int x = 0; x < image->w; ++x, src += bytes) {
          uint32_t v = 0;
          switch (bytes) {
            case 1:
              v = src[0];
              break;
            case 2: {
              uint16_t u;
              std::memcpy(&u, src, 2);
              v = u;
              break;
            }
            case 3:
              v = SDL_BYTEORDER == SDL_LIL_ENDIAN
                      ? src[0] | (uint32_t{src[1]} << 8) | (uint32_t{src[2]} << 16)
                      : (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
              break;
            default:
              std::memcpy(&v, src, 4);
              break;
          }
          SDL_GetRGBA(v, format, &row[4 * x], &row[4 * x + 1], &row[4 * x + 2], &row[4 * x + 3]);
        }
      },
      out);
  if (SDL_MUSTLOCK(image.get())) SDL_UnlockSurface(image.get());
  return true;
}

}  // namespace

bool loadImage(const std::string& path, Image& out, std::string& error) {
  int64_t width = 0, height = 0;
  if (declaredSize(path, width, height) && (width > kMaxImageSide || height > kMaxImageSide)) {
    error = sizeRefusal(width, height);
    return false;
  }
  if (extensionOf(path) == ".pcx") return pcxImage(path, out, error);
  return surfaceImage(IMG_Load(path.c_str()), out, error);
}

bool loadImage(const std::vector<uint8_t>& bytes, Image& out, std::string& error) {
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX)) {
    error = "the embedded image is empty or too large";
    return false;
  }
  return surfaceImage(
      IMG_Load_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1), out, error);
}

void resampleImage(int width, int height, const std::vector<uint8_t>& rgba, Image& out) {
  resample(
      width, height,
      [&](int y, uint8_t* row) {
        std::memcpy(row, &rgba[static_cast<size_t>(y) * width * 4], static_cast<size_t>(width) * 4);
      },
      out);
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

  // libimagequant 2.17 keeps a row buffer per thread for images of 2^26
  // bytes and more (4096 x 4096 RGBA), and does not free it; the images
  // given to it here are at most kMaxTextureSide square, far below that.
  static_assert(int64_t{kMaxTextureSide} * kMaxTextureSide * 4 < (int64_t{1} << 26));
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

TextureLookup findTexture(const std::string& name, const std::vector<std::string>& folders) {
  TextureLookup lookup;
  std::string relative = name;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const size_t cut = relative.find_last_of('/');
  const std::string base = cut == std::string::npos ? relative : relative.substr(cut + 1);
  if (base.empty() || folders.empty()) return lookup;
  std::error_code ec;
  // A relative path that holds below the model's folder as written.
  if (cut != std::string::npos && relative[0] != '/' && relative.find(':') == std::string::npos) {
    const fs::path p = fs::path(folders[0]) / relative;
    if (fs::is_regular_file(p, ec) && readable(extensionOf(base))) {
      lookup.lookedIn.push_back(folders[0]);
      lookup.found = p.string();
      return lookup;
    }
  }
  const std::string wanted = lower(base);
  const std::string stem = lower(fs::path(base).stem().string());
  std::string unreadable;  // the named file, of a kind that cannot be read
  for (const std::string& folder : folders) {
    lookup.lookedIn.push_back(folder);
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
      if (lower(e.path().filename().string()) != wanted || !e.is_regular_file(ec)) continue;
      if (readable(extensionOf(wanted))) {
        lookup.found = e.path().string();
        return lookup;
      }
      if (unreadable.empty()) unreadable = e.path().string();
    }
  }
  // Another kind of image by the same base name: the first folder that has
  // one, the kinds in order of preference.
  for (const std::string& folder : folders) {
    std::string best;
    size_t rank = kReadable.size();
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
      const std::string file = lower(e.path().filename().string());
      if (lower(e.path().stem().string()) != stem) continue;
      const std::string ext = extensionOf(file);
      for (size_t r = 0; r < rank; ++r) {
        if (ext == kReadable[r] && e.is_regular_file(ec)) {
          rank = r;
          best = e.path().string();
        }
      }
    }
    if (!best.empty()) {
      lookup.found = best;
      return lookup;
    }
  }
  lookup.found = unreadable;
  return lookup;
}

std::vector<std::string> textureFolders(const std::string& modelPath,
                                        const std::vector<std::string>& extra) {
  std::error_code ec;
  fs::path dir = fs::path(modelPath).parent_path();
  if (dir.empty()) dir = ".";
  fs::path absolute = fs::absolute(dir, ec).lexically_normal();
  if (ec) absolute = dir;
  std::vector<std::string> folders;
  std::set<std::string> seen;
  auto add = [&](const fs::path& p) {
    const fs::path key = fs::weakly_canonical(p, ec);
    if (seen.insert((ec ? p : key).string()).second) folders.push_back(p.string());
  };
  // The model's own folder as given (so that messages name it as the user
  // did), its parents from the absolute path.
  for (int level = 0; level <= 3; ++level) {
    const fs::path here = level == 0 ? dir : absolute;
    add(here);
    std::vector<fs::path> below;
    for (const fs::directory_entry& e : fs::directory_iterator(here, ec)) {
      const std::string n = lower(e.path().filename().string());
      if ((n == "textures" || n == "maps" || n == "images" || n == "tex") && e.is_directory(ec)) {
        below.push_back(e.path());
      }
    }
    // textures, maps, images, tex in that order; names that differ only in
    // case in the order of their bytes.
    auto rank = [](const fs::path& p) {
      const std::string n = lower(p.filename().string());
      return n == "textures" ? 0 : n == "maps" ? 1 : n == "images" ? 2 : 3;
    };
    std::sort(below.begin(), below.end(), [&](const fs::path& a, const fs::path& b) {
      return rank(a) != rank(b) ? rank(a) < rank(b) : a.filename() < b.filename();
    });
    for (const fs::path& p : below) add(p);
    if (!absolute.has_relative_path()) break;  // the root has no parent
    absolute = absolute.parent_path();
  }
  for (const std::string& e : extra) add(e);
  return folders;
}

}  // namespace veldo::view

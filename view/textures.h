// The viewer's images: texture files found the way model packages keep
// them, read with SDL2_image (PCX with the library's own reader), brought to
// power-of-two sides and reduced with libimagequant to as many colours as a
// material can give them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <veldo/veldo.hpp>

namespace veldo::view {

/// The largest image read: wider or taller ones are refused, where the
/// format says its size up front before anything is decoded.
inline constexpr int kMaxImageSide = 8192;
/// The largest texture side: images are brought to the power of two
/// nearest their side, at most this.
inline constexpr int kMaxTextureSide = 1024;

/// An image as red, green, blue, alpha bytes, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

/// Reads an image file: PCX through loadTexture, everything else through
/// SDL2_image (PNG, JPEG, TGA, BMP, GIF, ...). Sides are brought to powers of
/// two (the nearest, 1 to kMaxTextureSide): averaged when they shrink,
/// interpolated when they grow, straight from the decoded image, so that
/// the most memory held is one decoded copy and the result. False with a
/// reason, also for an image wider or taller than kMaxImageSide (PNG, JPEG,
/// GIF, BMP, TGA and PCX are refused from their headers, before decoding).
bool loadImage(const std::string& path, Image& out, std::string& error);

/// loadImage for an image held in memory (an embedded texture): compressed
/// bytes in any kind SDL2_image reads.
bool loadImage(const std::vector<uint8_t>& bytes, Image& out, std::string& error);
/// An image of rgba pixels, brought to power-of-two sides as loadImage does.
void resampleImage(int width, int height, const std::vector<uint8_t>& rgba, Image& out);

/// The image reduced to at most `colors` colours (1 to 255), its palette
/// scaled by `brightness` (0 to 1). Empty when memory runs out.
TexturePtr quantizeImage(const Image& image, int colors, double brightness);

/// Where a texture was looked for, and the file found ("" when none).
struct TextureLookup {
  std::string found;
  std::vector<std::string> lookedIn;
};

/// The file a model names as its texture, looked up in each folder in turn
/// without regard to case (of a name with a path from DOS or another
/// program only the last part counts, unless the path holds below the
/// first folder). When no folder holds the named file, or only in a kind
/// that cannot be read (as SGI .rgb), the first folder with a readable image
/// of the same base name (.png, .tga, .jpg, .jpeg, .bmp, .pcx, .gif, .tif,
/// .tiff, .webp, in that order) gives it.
TextureLookup findTexture(const std::string& name, const std::vector<std::string>& folders);

/// The folders a model's textures are looked for in, as packages keep them:
/// the model's folder and its subfolders textures, maps, images and tex (in
/// any case); the same for each parent folder, up to three levels up; then
/// `extra` in order. Each folder appears once.
std::vector<std::string> textureFolders(const std::string& modelPath,
                                        const std::vector<std::string>& extra);

}  // namespace veldo::view

// The viewer's images: texture files found the way model packs keep them,
// read with SDL2_image (PCX with the library's own reader), brought to
// power-of-two sides and reduced with libimagequant to as many colours as a
// material can give them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <veldo/veldo.hpp>

namespace veldo::view {

/// An image as red, green, blue, alpha bytes, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

/// Reads an image file: PCX through loadPcxTexture, everything else through
/// SDL2_image (PNG, JPEG, TGA, BMP, GIF, ...). Sides are brought to powers of
/// two (the nearest, 1 to 1024) with linear filtering. False with a reason.
bool loadImage(const std::string& path, Image& out, std::string& error);

/// The image reduced to at most `colors` colours (1 to 255), its palette
/// scaled by `brightness` (0 to 1). Empty when memory runs out.
TexturePtr quantizeImage(const Image& image, int colors, double brightness);

/// The file a model names as its texture, looked up without regard to case
/// (a name from DOS may carry a path, of which only the last part counts) in
/// each folder in turn. "" when none holds it.
std::string findTexture(const std::string& name, const std::vector<std::string>& folders);

/// The folders a model's textures are looked for in: the model's own, its
/// sibling folders named textures or maps (in any case), then `extra`.
std::vector<std::string> textureFolders(const std::string& modelPath,
                                        const std::vector<std::string>& extra);

}  // namespace veldo::view

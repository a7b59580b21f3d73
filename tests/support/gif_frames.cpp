/*
 * Decodes recorded GIFs and indexed PNGs into plain index buffers and 768-byte palettes, and
 * checks a decoded GIF against the frames a run drew. readFrames fills a Frames whose pictures,
 * palettes and delays grow together, one entry per GIF image, and playsLikeRun indexes those three
 * vectors in parallel, so hand it a Frames only after readFrames returned "". Failures come back
 * as text, or as false from the PNG reader, and outputs may by then be partly filled.
 */
#include "support/gif_frames.h"

#include <gif_lib.h>
#include <spng.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace veldo::testgif {

std::string readFrames(const std::string& path, Frames& out) {
  int code = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
  if (gif == nullptr) return std::string("cannot open: ") + GifErrorString(code);
  // Closes the GIF on each return below. A returned message is built before locals are destroyed,
  // so gif->Error is still readable in it.
  struct Closer {
    GifFileType* g;
    ~Closer() {
      int c = 0;
      DGifCloseFile(g, &c);
    }
  } closer{gif};
  if (DGifSlurp(gif) != GIF_OK) return std::string("cannot read: ") + GifErrorString(gif->Error);
  // Reset only after the file has been read whole: a failed open or read leaves `out` untouched, a
  // later failure leaves the frames accepted so far.
  out = Frames{};
  out.width = gif->SWidth;
  out.height = gif->SHeight;
  // Lives across the loop: each image overwrites just its own rectangle, and a full copy is stored
  // per frame.
  std::vector<uint8_t> canvas(static_cast<size_t>(out.width) * out.height, 0);
  std::array<uint8_t, 768> previous{};
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const GifImageDesc& d = image.ImageDesc;
    for (int e = 0; e < image.ExtensionBlockCount; ++e) {
      const ExtensionBlock& b = image.ExtensionBlocks[e];
      // giflib keeps the loop count as the extension block after the NETSCAPE one: a byte, then
      // the count, low byte first. Zero means endless; a count of 5 has Bytes[1] == 5 and leaves
      // loopsForever false.
      if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
          std::string(reinterpret_cast<const char*>(b.Bytes), 11) == "NETSCAPE2.0" &&
          e + 1 < image.ExtensionBlockCount && image.ExtensionBlocks[e + 1].ByteCount == 3 &&
          image.ExtensionBlocks[e + 1].Bytes[1] == 0 &&
          image.ExtensionBlocks[e + 1].Bytes[2] == 0) {
        out.loopsForever = true;
      }
    }
    GraphicsControlBlock gcb{};
    if (DGifSavedExtensionToGCB(gif, i, &gcb) != GIF_OK) return "frame without a delay";
    // The canvas is only ever drawn over, so a disposal that restores background or earlier pixels
    // would make the stored pictures wrong.
    if (gcb.DisposalMode != DISPOSE_DO_NOT && gcb.DisposalMode != DISPOSAL_UNSPECIFIED) {
      return "frame " + std::to_string(i) + " disposes";
    }
    if (gcb.TransparentColor != NO_TRANSPARENT_COLOR) return "transparent colour";
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    if (map == nullptr) return "no colour table";
    std::array<uint8_t, 768> palette{};
    for (int c = 0; c < map->ColorCount && c < 256; ++c) {
      palette[3 * c] = map->Colors[c].Red;
      palette[3 * c + 1] = map->Colors[c].Green;
      palette[3 * c + 2] = map->Colors[c].Blue;
    }
    const bool whole = d.Left == 0 && d.Top == 0 && d.Width == out.width && d.Height == out.height;
    if (!whole) {
      ++out.partialFrames;
      // Pixels outside the rectangle keep indices from earlier frames but are shown in this
      // frame's palette, so a changed palette would recolour them. Frame 0 has nothing beneath it.
      if (i == 0 || palette != previous) {
        return "frame " + std::to_string(i) + " is partial but its colours changed";
      }
    }
    if (d.Interlace) return "interlaced";
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        canvas[static_cast<size_t>(d.Top + y) * out.width + d.Left + x] =
            image.RasterBits[static_cast<size_t>(y) * d.Width + x];
      }
    }
    out.localMaps += d.ColorMap != nullptr;
    out.pictures.push_back(canvas);
    out.palettes.push_back(palette);
    out.delays.push_back(gcb.DelayTime);
    previous = palette;
  }
  return "";
}

bool readIndexedPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels,
                    std::array<uint8_t, 768>& palette) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  spng_ctx* ctx = spng_ctx_new(0);
  // spng reads from this buffer without copying it, so `bytes` must outlive ctx.
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  spng_plte plte{};
  size_t size = 0;
  int rc = spng_get_ihdr(ctx, &ihdr);
  if (rc == 0) rc = spng_decoded_image_size(ctx, SPNG_FMT_RAW, &size);
  if (rc == 0) {
    pixels.resize(size);
    rc = spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_RAW, 0);
  }
  if (rc == 0) rc = spng_get_plte(ctx, &plte);
  spng_ctx_free(ctx);
  // RAW output is one palette index per byte only for 8-bit indexed images. The check follows the
  // decoding, so `pixels` may already be overwritten when this returns false, while width, height
  // and palette are not.
  if (rc != 0 || ihdr.bit_depth != 8 || ihdr.color_type != SPNG_COLOR_TYPE_INDEXED) return false;
  width = static_cast<int>(ihdr.width);
  height = static_cast<int>(ihdr.height);
  palette.fill(0);
  for (uint32_t i = 0; i < plte.n_entries && i < 256; ++i) {
    palette[3 * i] = plte.entries[i].red;
    palette[3 * i + 1] = plte.entries[i].green;
    palette[3 * i + 2] = plte.entries[i].blue;
  }
  return true;
}

std::string playsLikeRun(const Frames& gif, const std::vector<RunFrame>& run,
                         double endCentiseconds, double frameCentiseconds) {
  if (gif.pictures.empty()) return "the GIF has no frames";
  // Sum of the delays so far: delays of 10, 10 and 10 give starts of 0, 10 and 20, and 30 as the
  // total after the loop.
  double start = 0;
  size_t next = 0;  // the first run frame the next GIF frame may be
  for (size_t g = 0; g < gif.pictures.size(); ++g) {
    if (gif.delays[g] < 2) {
      return "frame " + std::to_string(g) + " has a delay of " + std::to_string(gif.delays[g]);
    }
    // Takes the earliest unused run frame that agrees in pixels, palette and time. Run frames
    // passed over are allowed, since a GIF may leave some out, but they cannot be matched later.
    size_t k = next;
    while (k < run.size() &&
           !(run[k].pixels == gif.pictures[g] && run[k].palette == gif.palettes[g] &&
             std::fabs(run[k].centiseconds - start) <= 2.0)) {
      ++k;
    }
    if (k == run.size()) {
      return "frame " + std::to_string(g) + " (from " + std::to_string(start) +
             " cs) is none of the run's frames shown then";
    }
    next = k + 1;
    start += gif.delays[g];
  }
  if (std::fabs(start - endCentiseconds) > frameCentiseconds) {
    return "the GIF lasts " + std::to_string(start) + " cs, the run " +
           std::to_string(endCentiseconds) + " cs";
  }
  return "";
}

}  // namespace veldo::testgif

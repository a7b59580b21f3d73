#include "gif_writer.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace veldo::gif {
namespace {

constexpr int kColors = 256;

ColorMapObject* makeMap(const std::vector<uint8_t>& palette) {
  GifColorType colors[kColors];
  for (int i = 0; i < kColors; ++i) {
    colors[i].Red = palette[3 * i];
    colors[i].Green = palette[3 * i + 1];
    colors[i].Blue = palette[3 * i + 2];
  }
  return GifMakeMapObject(kColors, colors);
}

}  // namespace

GifWriter::~GifWriter() {
  if (gif_ != nullptr) {
    int code = 0;
    EGifCloseFile(gif_, &code);
  }
}

bool GifWriter::fail(const char* what, int code, std::string& error) {
  const char* reason = GifErrorString(code);
  error = "cannot write " + path_ + ": " + what + " (" + (reason != nullptr ? reason : "?") + ")";
  return false;
}

bool GifWriter::open(const std::string& path, int width, int height, std::string& error) {
  path_ = path;
  width_ = width;
  height_ = height;
  // Opened here rather than by giflib, which would make the file readable
  // by its owner only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  int code = 0;
  gif_ = EGifOpenFileHandle(fd, &code);
  if (gif_ == nullptr) {
    ::close(fd);
    return fail("cannot start the file", code, error);
  }
  EGifSetGifVersion(gif_, true);  // GIF89a: delays and looping
  return true;
}

bool GifWriter::addFrame(const uint8_t* pixels, const uint8_t* palette, double seconds,
                         std::string& error) {
  if (gif_ == nullptr) return true;
  if (!haveFirst_) {
    firstSeconds_ = seconds;
    haveFirst_ = true;
  }
  if (havePending_) {
    // The pending frame lasts until now. Shown for less than the minimum it
    // is dropped, and this frame takes its place from its start; otherwise
    // it is held back (written once the frame after it is known to last long
    // enough, so that a last frame too short to keep can give way to it).
    const int64_t now =
        std::max<int64_t>(pendingStart_, std::llround((seconds - firstSeconds_) * 100.0));
    if (now - pendingStart_ >= kMinDelayCentiseconds) {
      if (haveHeld_ && !writeFrame(held_, heldPalette_, heldDelay_, error)) return false;
      held_.swap(pending_);
      heldPalette_.swap(pendingPalette_);
      heldDelay_ = std::min<int64_t>(now - pendingStart_, 65535);
      haveHeld_ = true;
      pendingStart_ += heldDelay_;
    }
  }
  const size_t size = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  pending_.assign(pixels, pixels + size);
  pendingPalette_.assign(palette, palette + 3 * kColors);
  havePending_ = true;
  return true;
}

bool GifWriter::writeFrame(std::vector<uint8_t>& pixels, std::vector<uint8_t>& palette,
                           int64_t delay, std::string& error) {
  if (!started_) {
    globalPalette_ = palette;
    ColorMapObject* map = makeMap(globalPalette_);
    gif_->AspectByte = aspectByte_;  // written into the screen descriptor
    const int rc = EGifPutScreenDesc(gif_, width_, height_, 8, 0, map);
    GifFreeMapObject(map);
    if (rc != GIF_OK) return fail("screen descriptor", gif_->Error, error);
    // Loop forever: the application extension browsers and viewers know.
    static const unsigned char kApp[] = "NETSCAPE2.0";
    static const unsigned char kLoop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif_, 11, kApp) != GIF_OK ||
        EGifPutExtensionBlock(gif_, 3, kLoop) != GIF_OK ||
        EGifPutExtensionTrailer(gif_) != GIF_OK) {
      return fail("loop extension", gif_->Error, error);
    }
    started_ = true;
  }

  // The rectangle that differs from what the GIF shows now; all of it when
  // the colours changed, one pixel when nothing did (the frame still marks
  // its time).
  int left = 0, top = 0, right = width_ - 1, bottom = height_ - 1;
  const bool samePalette = haveShown_ && shownPalette_ == palette;
  if (samePalette) {
    left = width_;
    top = height_;
    right = -1;
    bottom = -1;
    for (int y = 0; y < height_; ++y) {
      const uint8_t* a = &pixels[static_cast<size_t>(y) * width_];
      const uint8_t* b = &shown_[static_cast<size_t>(y) * width_];
      if (std::memcmp(a, b, static_cast<size_t>(width_)) == 0) continue;
      int x0 = 0;
      while (a[x0] == b[x0]) ++x0;
      int x1 = width_ - 1;
      while (a[x1] == b[x1]) --x1;
      left = std::min(left, x0);
      right = std::max(right, x1);
      top = std::min(top, y);
      bottom = y;
    }
    if (right < 0) left = top = right = bottom = 0;
  }

  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSE_DO_NOT;
  gcb.UserInputFlag = false;
  gcb.DelayTime = static_cast<int>(delay);
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType ext[4];
  const size_t extLength = EGifGCBToExtension(&gcb, ext);
  if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extLength), ext) != GIF_OK) {
    return fail("frame delay", gif_->Error, error);
  }
  ColorMapObject* local = palette == globalPalette_ ? nullptr : makeMap(palette);
  const int w = right - left + 1;
  const int h = bottom - top + 1;
  int rc = EGifPutImageDesc(gif_, left, top, w, h, false, local);
  if (local != nullptr) GifFreeMapObject(local);
  if (rc != GIF_OK) return fail("image descriptor", gif_->Error, error);
  for (int y = top; y <= bottom && rc == GIF_OK; ++y) {
    rc = EGifPutLine(gif_, &pixels[static_cast<size_t>(y) * width_ + left], w);
  }
  if (rc != GIF_OK) return fail("image data", gif_->Error, error);

  shown_.swap(pixels);
  shownPalette_.swap(palette);
  haveShown_ = true;
  return true;
}

bool GifWriter::close(double endSeconds, std::string& error) {
  if (gif_ == nullptr) return true;
  bool ok = true;
  if (havePending_) {
    const int64_t end =
        std::max<int64_t>(pendingStart_, std::llround((endSeconds - firstSeconds_) * 100.0));
    if (end > pendingStart_ || !haveHeld_) {
      // A last frame shown for 1/100 s is lifted to the minimum (the GIF
      // then lasts 1/100 s longer than the run); so is the one frame of a
      // run shorter than the minimum.
      ok =
          (!haveHeld_ || writeFrame(held_, heldPalette_, heldDelay_, error)) &&
          writeFrame(pending_, pendingPalette_,
                     std::clamp<int64_t>(end - pendingStart_, kMinDelayCentiseconds, 65535), error);
    } else {
      // The last frame came at the very end (shown for less than half a
      // hundredth): it is dropped.
      ok = writeFrame(held_, heldPalette_, heldDelay_, error);
    }
    havePending_ = haveHeld_ = false;
  }
  int code = 0;
  if (EGifCloseFile(gif_, &code) != GIF_OK && ok) ok = fail("closing the file", code, error);
  gif_ = nullptr;
  return ok;
}

bool GifCapture::frame(const uint8_t* pixels, const uint8_t* palette, double seconds,
                       std::string& error) {
  if (failed_) return true;
  if (seen_++ % every_ != 0) return true;
  if (!writer_.isOpen()) {
    if (!writer_.open(path_, width_, height_, error)) {
      failed_ = true;
      return false;
    }
    writer_.setAspectByte(aspectByte_);
  }
  ++kept_;
  if (!writer_.addFrame(pixels, palette, seconds, error)) {
    failed_ = true;
    return false;
  }
  return true;
}

bool GifCapture::finish(double endSeconds, std::string& error) {
  if (failed_) return true;
  failed_ = true;  // once
  return writer_.close(endSeconds, error);
}

}  // namespace veldo::gif

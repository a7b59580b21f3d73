// Animated GIF capture of a run: palette images written exactly as drawn.
//
// Each frame is a width x height picture of palette indices and its
// 256-colour palette (8-bit red, green, blue), stamped with the time it was
// shown. The first frame's palette becomes the global colour table; a frame
// whose palette differs from it carries its own. A frame's delay is the time
// until the next frame, in centiseconds rounded on the running total, so the
// delays add up to the run's length however each frame rounds. No delay is
// shorter than kMinDelayCentiseconds: browsers play shorter ones as a tenth
// of a second, so a frame that would be shown for less is dropped and the
// frame after it takes its place (and its start). The last frame is lifted
// to the minimum, or dropped when it came at the very end. So the GIF lasts as long as the run to
// within 1/100 s (or the minimum, for a run shorter than that). Frames are drawn over the previous
// one (no disposal) and only the rectangle that changed since then is stored; a frame with a
// palette other than the previous frame's is stored whole, since every visible colour changes with
// it. The animation loops forever.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct GifFileType;

namespace veldo::gif {

/// The shortest delay written: 2/100 s, the least that browsers honour.
inline constexpr int kMinDelayCentiseconds = 2;

class GifWriter {
 public:
  GifWriter() = default;
  ~GifWriter();
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;

  /// Creates the file. False with a one-line message in `error`.
  bool open(const std::string& path, int width, int height, std::string& error);
  bool isOpen() const { return gif_ != nullptr; }
  /// The screen descriptor's pixel aspect byte, set before the first frame:
  /// 0 says nothing; N gives a pixel (N + 15) / 64 as wide as tall.
  void setAspectByte(uint8_t aspect) { aspectByte_ = aspect; }

  /// A frame shown from `seconds` on (times only need to grow; the first
  /// frame's time is the start). `pixels`: width x height indices, rows top
  /// to bottom; `palette`: 768 bytes. False with a message on a write error.
  bool addFrame(const uint8_t* pixels, const uint8_t* palette, double seconds, std::string& error);

  /// Writes the last frame, shown until `endSeconds`, and closes the file.
  /// False with a message on a write error. Closing without any frame writes
  /// nothing further and removes nothing.
  bool close(double endSeconds, std::string& error);

 private:
  /// Writes a frame shown for `delay` centiseconds; it becomes what the
  /// GIF shows (the buffers are swapped with the shown ones).
  bool writeFrame(std::vector<uint8_t>& pixels, std::vector<uint8_t>& palette, int64_t delay,
                  std::string& error);
  bool fail(const char* what, int code, std::string& error);

  GifFileType* gif_ = nullptr;
  std::string path_;
  int width_ = 0;
  int height_ = 0;
  uint8_t aspectByte_ = 0;
  bool started_ = false;      // screen descriptor written
  bool havePending_ = false;  // the latest frame, its length not yet known
  bool haveHeld_ = false;     // the frame before it, its delay known, not yet written
  bool haveShown_ = false;    // a frame has been written (shown_ holds it)
  std::vector<uint8_t> pending_, pendingPalette_;
  std::vector<uint8_t> held_, heldPalette_;
  int64_t heldDelay_ = 0;
  int64_t pendingStart_ = 0;                   // centiseconds from the first frame
  std::vector<uint8_t> shown_, shownPalette_;  // what the GIF shows after the last written frame
  std::vector<uint8_t> globalPalette_;
  bool haveFirst_ = false;  // firstSeconds_ holds the first frame's time
  double firstSeconds_ = 0;
};

/// A run's capture: the writer plus the choice of frames (every K-th from
/// the first). The file is created at the first frame, so a run that draws
/// nothing leaves none.
class GifCapture {
 public:
  /// `aspectByte`: the pixel shape the file records (see GifWriter::setAspectByte).
  GifCapture(std::string path, int width, int height, int every, uint8_t aspectByte = 0)
      : path_(std::move(path)),
        width_(width),
        height_(height),
        every_(every < 1 ? 1 : every),
        aspectByte_(aspectByte) {}

  /// The run's next frame, shown from `seconds`. False with a message on a
  /// write error; later calls then do nothing.
  bool frame(const uint8_t* pixels, const uint8_t* palette, double seconds, std::string& error);
  /// The run ended at `endSeconds`: writes the last kept frame and closes.
  bool finish(double endSeconds, std::string& error);
  int64_t framesKept() const { return kept_; }

 private:
  std::string path_;
  int width_, height_, every_;
  uint8_t aspectByte_;
  int64_t seen_ = 0;
  int64_t kept_ = 0;
  bool failed_ = false;
  GifWriter writer_;
};

}  // namespace veldo::gif

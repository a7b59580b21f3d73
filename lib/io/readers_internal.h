// What the file readers share: the input they read from and the way they
// report a refusal. Not installed.
#pragma once

#include <veldo/io/load3ds.h>
#include <veldo/io/materials3ds.h>
#include <veldo/io/read_error.h>
#include <veldo/io/texture.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace veldo {

/// The input of one load: bytes in memory or a file, read front to back.
///
/// A file is read through a buffer of `bufferSize` bytes, so memory does not
/// grow with the file. A regular file (and memory) can also move backwards
/// and knows its size; a pipe or a FIFO is read as a stream: skipping forward reads and drops the
/// bytes, and the last `lookBehind` bytes before the position stay available, which is what a
/// reader needs to find a trailer at the end of a stream.
class ByteSource {
 public:
  static constexpr size_t bufferSize = size_t(1) << 16;
  static constexpr size_t lookBehind = 1024;

  /// The `size` bytes at `data` (not copied; they must outlive the source).
  ByteSource(const uint8_t* data, size_t size);
  /// Opens the file. When it cannot be opened, or is a directory or a
  /// device, opened() is false and openError() says why.
  explicit ByteSource(const char* filename);
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  bool opened() const { return openError_.kind == ReadErrorKind::none; }
  const ReadError& openError() const { return openError_; }

  /// Offset of the next byte to be read.
  uint64_t position() const { return windowStart_ + at_; }
  /// True when the size is known (memory and regular files); size() is then it.
  bool sizeKnown() const { return sizeKnown_; }
  uint64_t size() const { return size_; }

  /// Copies up to n bytes to out. Fewer only at the end of the input or on
  /// a read error (failed()).
  size_t read(uint8_t* out, size_t n) {
    if (avail_ - at_ >= n) {
      std::memcpy(out, window_ + at_, n);
      at_ += n;
      return n;
    }
    return readSlow(out, n);
  }
  /// Reads one byte; false at the end of the input or on a read error.
  bool readByte(uint8_t& b) {
    if (at_ < avail_) {
      b = window_[at_++];
      return true;
    }
    return readSlow(&b, 1) == 1;
  }
  /// The bytes at the position that are at hand without a read (fetching
  /// more when none are): `available` of them, 0 at the end of the input.
  /// advance(n), n <= available, moves past them.
  const uint8_t* peek(size_t& available) {
    if (at_ == avail_) refill();
    available = avail_ - at_;
    return window_ + at_;
  }
  void advance(size_t n) { at_ += n; }
  /// Moves to offset pos. Forward always works; backward only on memory, a
  /// regular file, or within the look-behind of a stream. False when pos
  /// lies beyond the end of the input (the position is then the end) or
  /// cannot be reached.
  bool seekTo(uint64_t pos);
  /// Reads on to the end of the input.
  void skipToEnd();
  /// The n bytes just before the position (n <= lookBehind), or null when
  /// fewer have been read.
  const uint8_t* before(size_t n) const { return at_ >= n ? window_ + at_ - n : nullptr; }

  /// A read error happened (not the end of the input); systemError() is errno.
  bool failed() const { return systemError_ != 0; }
  int systemError() const { return systemError_; }

 private:
  size_t readSlow(uint8_t* out, size_t n);
  bool refill();

  const uint8_t* window_ = nullptr;  // the bytes at hand: the memory, or the buffer
  size_t avail_ = 0;                 // bytes in the window
  size_t at_ = 0;                    // read position in the window
  uint64_t windowStart_ = 0;         // input offset of window_[0]
  std::FILE* file_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  bool seekable_ = false;
  bool sizeKnown_ = false;
  bool ended_ = false;  // a file read has met the end of the input
  uint64_t size_ = 0;
  int systemError_ = 0;
  ReadError openError_;
};

/// A refusal with its reason formatted like printf.
[[gnu::format(printf, 3, 4)]] ReadError readError(ReadErrorKind kind, uint64_t offset,
                                                  const char* format, ...);
/// The refusal for a read error at the source's position.
ReadError readFailure(const ByteSource& source);

/// Records the outcome of a load for the calling thread (lastReadError) and
/// in *out when out is not null.
void reportReadOutcome(const ReadError& outcome, ReadError* out);

/// applyFileMaterials over any set of meshes: objects[i] is mesh
/// meshIndex[i] of `file`.
uint32_t applyFileMaterialsTo(Object* const* objects, const uint32_t* meshIndex, size_t count,
                              const FileMaterials& file, FileMaterialMap map, void* context);

/// How every reader refuses its input: it throws the reason, from wherever
/// it noticed, and runRead at the entry point turns it into the null result
/// and the reported outcome. Whatever the reader held is released by its
/// owners on the way.
struct Refusal {
  ReadError error;
};

/// Runs `read` (which returns an owning pointer or throws Refusal, or
/// std::bad_alloc when memory runs out) on an opened source and reports the
/// outcome; a source that did not open is reported as it is.
template <class Read>
auto runRead(ByteSource& in, ReadError* error, Read&& read) -> decltype(read()) {
  if (!in.opened()) {
    reportReadOutcome(in.openError(), error);
    return nullptr;
  }
  try {
    auto result = read();
    reportReadOutcome(ReadError{}, error);
    return result;
  } catch (const Refusal& r) {
    reportReadOutcome(r.error, error);
  } catch (const std::bad_alloc&) {
    reportReadOutcome(
        readError(ReadErrorKind::outOfMemory, in.position(), "out of memory at byte %llu",
                  static_cast<unsigned long long>(in.position())),
        error);
  }
  return nullptr;
}

}  // namespace veldo

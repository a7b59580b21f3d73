#include <veldo/io/readers_internal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "file_system.h"

namespace veldo {

ByteSource::ByteSource(const uint8_t* data, size_t size)
    : window_(data),
      avail_(data == nullptr ? 0 : size),
      seekable_(true),
      sizeKnown_(true),
      size_(avail_) {}

ByteSource::ByteSource(const char* filename) {
  if (filename == nullptr) {
    openError_ = readError(ReadErrorKind::cannotOpen, 0, "no file name");
    return;
  }
  file_ = std::fopen(filename, "rb");
  if (file_ == nullptr) {
    const int e = errno;
    openError_ = readError(ReadErrorKind::cannotOpen, 0, "cannot open: %s", std::strerror(e));
    openError_.systemError = e;
    return;
  }
  const FileFacts facts = fileFacts(file_);
  if (facts.kind == FileKind::directory) {
    openError_ = readError(ReadErrorKind::notAFile, 0, "is a directory");
    return;
  }
  // A device holds no file: /dev/zero or /dev/urandom would be read for
  // as long as the chunks they make up seem to go on, and a terminal
  // would wait for typing. Pipes and FIFOs are read as streams.
  if (facts.kind == FileKind::device) {
    openError_ = readError(ReadErrorKind::notAFile, 0, "is a %s device, not a file",
                           facts.characterDevice ? "character" : "block");
    return;
  }
  if (facts.kind == FileKind::regular) {
    seekable_ = true;
    sizeKnown_ = true;
    size_ = facts.size;
  }
  buffer_.reset(new (std::nothrow) uint8_t[bufferSize]);
  if (!buffer_) {
    openError_ = readError(ReadErrorKind::outOfMemory, 0, "out of memory for the read buffer");
    return;
  }
  window_ = buffer_.get();
}

ByteSource::~ByteSource() {
  if (file_ != nullptr) std::fclose(file_);
}

// Moves the last lookBehind bytes before the position to the front of the
// buffer and fills the rest from the file. False when nothing more came.
bool ByteSource::refill() {
  if (file_ == nullptr || ended_ || !buffer_) return false;
  const size_t keep = std::min(at_, lookBehind);
  std::memmove(buffer_.get(), buffer_.get() + at_ - keep, avail_ - (at_ - keep));
  windowStart_ += at_ - keep;
  avail_ -= at_ - keep;
  at_ = keep;
  const size_t wanted = bufferSize - avail_;
  const size_t got = std::fread(buffer_.get() + avail_, 1, wanted, file_);
  avail_ += got;
  if (got < wanted) {
    // fread returns short only at the end of the file or on an error.
    if (std::ferror(file_)) systemError_ = errno != 0 ? errno : EIO;
    ended_ = true;
  }
  return got > 0;
}

size_t ByteSource::readSlow(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (at_ == avail_ && !refill()) break;
    const size_t take = std::min(n - done, avail_ - at_);
    std::memcpy(out + done, window_ + at_, take);
    at_ += take;
    done += take;
  }
  return done;
}

bool ByteSource::seekTo(uint64_t pos) {
  if (pos >= windowStart_ && pos - windowStart_ <= avail_) {
    at_ = static_cast<size_t>(pos - windowStart_);
    return !sizeKnown_ || pos <= size_;
  }
  if (file_ == nullptr) {  // memory: pos lies beyond its end
    at_ = avail_;
    return false;
  }
  if (seekable_) {
    const bool inside = pos <= size_;
    if (!inside) pos = size_;
    if (!seekFile(file_, pos)) {
      systemError_ = errno != 0 ? errno : EIO;
      return false;
    }
    std::clearerr(file_);
    ended_ = false;
    windowStart_ = pos;
    at_ = avail_ = 0;
    return inside;
  }
  if (pos < windowStart_) return false;  // a stream does not go back this far
  while (pos - windowStart_ > avail_) {
    at_ = avail_;
    if (!refill()) return false;
  }
  at_ = static_cast<size_t>(pos - windowStart_);
  return true;
}

void ByteSource::skipToEnd() {
  if (sizeKnown_) {
    seekTo(size_);
    return;
  }
  do {
    at_ = avail_;
  } while (refill());
}

ReadError readFailure(const ByteSource& source) {
  ReadError e = readError(
      ReadErrorKind::readFailed, source.position(), "read error at byte %llu: %s",
      static_cast<unsigned long long>(source.position()), std::strerror(source.systemError()));
  e.systemError = source.systemError();
  return e;
}

}  // namespace veldo

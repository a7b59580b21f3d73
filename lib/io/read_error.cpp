/*
 * Builds error records and keeps the latest outcome per thread. Text is formatted by readError;
 * reportReadOutcome then stores the record for lastReadError and copies it to the caller's.
 */
#include <veldo/io/read_error.h>
#include <veldo/io/readers_internal.h>

#include <cstdarg>
#include <cstdio>

namespace veldo {
namespace {

// One per thread, so a load elsewhere leaves this thread's record unchanged.
thread_local ReadError lastError;

}  // namespace

const ReadError& lastReadError() {
  return lastError;
}

const char* readErrorKindName(ReadErrorKind kind) {
  switch (kind) {
    case ReadErrorKind::none:
      return "none";
    case ReadErrorKind::cannotOpen:
      return "cannot open";
    case ReadErrorKind::notAFile:
      return "not a file";
    case ReadErrorKind::readFailed:
      return "read failed";
    case ReadErrorKind::truncated:
      return "truncated";
    case ReadErrorKind::malformed:
      return "malformed";
    case ReadErrorKind::unsupported:
      return "unsupported";
    case ReadErrorKind::tooLarge:
      return "too large";
    case ReadErrorKind::noMesh:
      return "no mesh";
    case ReadErrorKind::outOfMemory:
      return "out of memory";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown";
}

ReadError readError(ReadErrorKind kind, uint64_t offset, const char* format, ...) {
  ReadError e;
  e.kind = kind;
  e.offset = offset;
  char text[256];
  va_list args;
  va_start(args, format);
  // Text beyond 255 characters is cut, still terminated. systemError stays 0 here, so an errno has
  // to be filled in afterwards.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  e.reason = text;
  return e;
}

void reportReadOutcome(const ReadError& outcome, ReadError* out) {
  // The thread's record is written first so that `out` may be the very
  // record lastReadError() returns.
  if (&outcome != &lastError) lastError = outcome;
  if (out != nullptr && out != &lastError) *out = lastError;
}

}  // namespace veldo

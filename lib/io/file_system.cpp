#include "file_system.h"

#include <cerrno>
#include <climits>

#if __has_include(<sys/stat.h>) && __has_include(<unistd.h>)
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#define VELDO_POSIX_FILES 1
#endif

namespace veldo {

#ifdef VELDO_POSIX_FILES

FileFacts fileFacts(std::FILE* file) {
  struct stat st {};
  if (fstat(fileno(file), &st) != 0) return {FileKind::stream, false, 0};
  if (S_ISDIR(st.st_mode)) return {FileKind::directory, false, 0};
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    return {FileKind::device, S_ISCHR(st.st_mode), 0};
  }
  if (S_ISREG(st.st_mode)) return {FileKind::regular, false, static_cast<uint64_t>(st.st_size)};
  return {FileKind::stream, false, 0};
}

bool seekFile(std::FILE* file, uint64_t pos) {
  return fseeko(file, static_cast<off_t>(pos), SEEK_SET) == 0;
}

#else

// Standard C++ alone cannot tell a directory or a device from a file: a
// file whose end can be sought is taken as regular, anything else as a
// stream.
FileFacts fileFacts(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long end = std::ftell(file);
    if (end >= 0 && std::fseek(file, 0, SEEK_SET) == 0) {
      return {FileKind::regular, false, static_cast<uint64_t>(end)};
    }
  }
  std::clearerr(file);
  return {FileKind::stream, false, 0};
}

bool seekFile(std::FILE* file, uint64_t pos) {
  if (pos > static_cast<uint64_t>(LONG_MAX)) {
    errno = EOVERFLOW;
    return false;
  }
  return std::fseek(file, static_cast<long>(pos), SEEK_SET) == 0;
}

#endif

}  // namespace veldo

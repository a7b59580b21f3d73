// What the readers ask of the system about an open file: what kind of file
// it is and how to move in it. The one place that speaks POSIX; elsewhere
// standard C++ stands in. Not installed.
#pragma once

#include <cstdint>
#include <cstdio>

namespace veldo {

enum class FileKind : uint8_t {
  regular,    ///< a file with a size that can be moved in
  directory,  ///< holds no bytes to read
  device,     ///< a character or block device: no file at all
  stream,     ///< a pipe, a FIFO, a socket: read front to back only
};

struct FileFacts {
  FileKind kind;
  bool characterDevice;  ///< for device: character (true) or block
  uint64_t size;         ///< for regular: its size in bytes
};

/// What the open file is.
FileFacts fileFacts(std::FILE* file);

/// Moves a regular file to byte pos; false on failure (errno set).
bool seekFile(std::FILE* file, uint64_t pos);

}  // namespace veldo

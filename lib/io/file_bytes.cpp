#include <veldo/io/readers_internal.h>

#include <cstdio>
#include <memory>
#include <new>

namespace veldo {

bool readWholeFile(const char* filename, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (filename == nullptr) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(filename, "rb"), &std::fclose);
  if (!file) return false;
  // Read in blocks until the end: this needs no seeking and so also works
  // for files whose size is not known in advance.
  uint8_t block[1 << 16];
  try {
    for (;;) {
      const size_t got = std::fread(block, 1, sizeof block, file.get());
      bytes.insert(bytes.end(), block, block + got);
      if (got < sizeof block) break;
    }
  } catch (const std::bad_alloc&) {
    bytes = {};
    return false;
  }
  return std::ferror(file.get()) == 0;
}

}  // namespace veldo

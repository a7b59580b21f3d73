/*
 * Supplies the working parts behind the reader tests: temporary files and FIFOs, a memory
 * measurement in a forked child, checks on a loaded object tree, and a digest of decoded bytes.
 * TempFile and FifoFeed create their path in the constructor and delete it in the destructor, so a
 * path is good only while its object lives. Failures to create or write these files throw
 * std::runtime_error, while the measurement and the tree checks report through their return
 * values.
 */
#include "support/io_fixtures.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace veldo::testio {

FifoFeed::FifoFeed(const Bytes& contents) {
  // In a folder made for it: a name built from the process id alone can be
  // left over from a killed run whose id came round again.
  std::string dir = (std::filesystem::temp_directory_path() / "veldo-fifo-XXXXXX").string();
  // mkdtemp replaces the X's inside `dir` itself, so path_ has to be put together afterwards.
  if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("cannot make a folder for a FIFO");
  path_ = dir + "/feed";
  if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO");
  // A reader that stops early must not end the test with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Opening a FIFO for writing blocks until a reader opens it, so doing it on the constructor's
  // thread would hang the test. The lambda owns copies of the path and contents and touches no
  // member.
  writer_ = std::thread([path = path_, contents] {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return;
    // A write may take fewer bytes than offered, so the loop goes on from `done`. With SIGPIPE
    // ignored, a reader that has gone makes write return -1, which ends the loop.
    for (size_t done = 0; done < contents.size();) {
      const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
}

FifoFeed::~FifoFeed() {
  // Joined before the folder goes, because the writer opens the FIFO by name. Destroying a thread
  // that is still joinable would terminate the program.
  writer_.join();
  std::filesystem::remove_all(std::filesystem::path(path_).parent_path());
}

// A process's peak never falls, so memory used earlier by the test process could hide what fn
// needs; hence the child. Changes fn makes to ordinary memory stay in the child and are not seen
// by the caller.
long peakGrowthKiB(const std::function<void()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(fds[0]);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    fn();
    getrusage(RUSAGE_SELF, &after);
    const long growth = after.ru_maxrss - before.ru_maxrss;
    const ssize_t written = write(fds[1], &growth, sizeof growth);
    // _exit skips exit handlers and does not flush stdio buffers inherited from the parent, which
    // could otherwise print their text twice.
    _exit(written == sizeof growth ? 0 : 1);
  }
  // With the parent's own write end open, the read below would never see end of file if the child
  // died before writing.
  close(fds[1]);
  long growth = -1;
  if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

TempFile::TempFile(const Bytes& contents, const std::string& suffix) {
  path_ = (std::filesystem::temp_directory_path() / ("veldo-io-XXXXXX" + suffix)).string();
  // The suffix length tells mkstemps where the X's end: with ".bin" the last 4 characters are
  // kept. The chosen name is written into path_.
  const int fd = mkstemps(path_.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error("cannot make a temporary file");
  close(fd);
  rewrite(contents);
}

TempFile::~TempFile() {
  std::remove(path_.c_str());
}

void TempFile::rewrite(const Bytes& contents) const {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(contents.data()), std::streamsize(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path_);
}

// `root` must not be null; null child slots are skipped. Every face has to point to exactly
// expectedMaterial, so a tree with several materials does not pass.
std::string inconsistency(const Object* root, const Material* expectedMaterial) {
  std::set<const Object*> seen;
  std::vector<const Object*> pending{root};
  while (!pending.empty()) {
    const Object* o = pending.back();
    pending.pop_back();
    // A second visit means a shared child or a cycle. Returning here is also what ends the walk on
    // a cyclic tree.
    if (!seen.insert(o).second) return "an object occurs twice in the tree";
    if ((o->vertexCount == 0) != (o->vertices == nullptr)) return "vertex array and count disagree";
    if ((o->faceCount == 0) != (o->faces == nullptr)) return "face array and count disagree";
    for (uint32_t i = 0; i < o->faceCount; ++i) {
      const Face& f = o->faces[i];
      if (f.material != expectedMaterial)
        return "face " + std::to_string(i) + " lacks its material";
      for (const Vertex* v : f.vertices) {
        // Compared as integers: the point is to catch pointers outside the array.
        const auto offset =
            reinterpret_cast<uintptr_t>(v) - reinterpret_cast<uintptr_t>(o->vertices);
        // The subtraction is unsigned, so a pointer below the array wraps to a huge offset and
        // fails the same upper bound. The remainder catches pointers into the middle of a vertex.
        // With 3 vertices only offsets 0, 1 and 2 times sizeof(Vertex) pass.
        if (v == nullptr || offset >= sizeof(Vertex) * o->vertexCount || offset % sizeof(Vertex)) {
          return "face " + std::to_string(i) + " has a corner outside its vertex array";
        }
      }
    }
    for (const Object* c : o->children) {
      if (c != nullptr) pending.push_back(c);
    }
  }
  return "";
}

std::string chainCounts(const Object* root) {
  std::ostringstream s;
  // Ends at the first null slot 0, so the chain must not be cyclic. A null root gives "".
  for (const Object* o = root; o != nullptr; o = o->children[0]) {
    if (o != root) s << ';';
    s << o->vertexCount << '/' << o->faceCount;
  }
  return s.str();
}

std::filesystem::path testdataDir() {
  std::filesystem::path dir = VELDO_TESTDATA_DIR;
  // A variable that is set but empty does not override the built-in folder.
  if (const char* env = std::getenv("VELDO_TESTDATA_DIR"); env != nullptr && *env != 0) dir = env;
  std::error_code ec;
  // The manifest decides whether the folder counts as present. The error_code overload reports a
  // failed lookup as false instead of throwing.
  return std::filesystem::is_regular_file(dir / "MANIFEST.tsv", ec) ? dir : std::filesystem::path();
}

// MD5 (RFC 1321), only to compare decoded images with published checksums.
std::string md5Hex(const Bytes& data) {
  static const uint32_t k[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  Bytes msg = data;
  const uint64_t bits = uint64_t(data.size()) * 8;
  // Pads to 56 bytes past a multiple of 64, leaving 8 for the bit length. 3 bytes take 0x80 and 52
  // zeros and fill one block; 56 bytes no longer fit and take 0x80 and 63 zeros, making two.
  msg.push_back(0x80);
  while (msg.size() % 64 != 56) msg.push_back(0);
  for (int i = 0; i < 8; ++i) msg.push_back(uint8_t(bits >> (8 * i)));
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (size_t off = 0; off < msg.size(); off += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
      // Assembled byte by byte, low byte first, so the host's byte order does not matter.
      w[i] = uint32_t(msg[off + 4 * i]) | uint32_t(msg[off + 4 * i + 1]) << 8 |
             uint32_t(msg[off + 4 * i + 2]) << 16 | uint32_t(msg[off + 4 * i + 3]) << 24;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      // Each group of 16 steps has its own mixing function and visits all 16 words in its own
      // order: steps 16, 17 and 18 read words 1, 6 and 11.
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      const uint32_t t = d;
      d = c;
      c = b;
      // Relies on unsigned wrap-around modulo 2^32. The rotation amounts run from 4 to 23, so
      // neither shift below reaches the undefined 32.
      const uint32_t x = a + f + k[i] + w[g];
      b = b + ((x << r[i]) | (x >> (32 - r[i])));
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint32_t v : h) {
    for (int i = 0; i < 4; ++i) {
      // Low byte first again: a word 0x67452301 is written as "01234567".
      const uint8_t byte = uint8_t(v >> (8 * i));
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

}  // namespace veldo::testio

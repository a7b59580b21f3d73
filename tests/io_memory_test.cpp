// What the readers hold follows what a file's headers allow, not the file's
// size: each reader runs in a child process on a sparse file of 1 GiB (no
// disk used) and its peak resident memory may grow by little more than the
// result. Runs in the sanitizer build too, where no address-space limit can.
#include <gtest/gtest.h>
#include <veldo/io/load3ds.h>
#include <veldo/io/materials3ds.h>
#include <veldo/io/scene3ds.h>
#include <veldo/io/texture.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/io_fixtures.h"

namespace veldo {
namespace {

using namespace testio;

constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr long kSlackKiB = 32 * 1024;  // the reader's buffer, the sanitizer's bookkeeping

// `head`, then zeros up to `size` - `tail`.size(), then `tail`.
class SparseFile {
 public:
  SparseFile(const Bytes& head, uint64_t size, const Bytes& tail) : file_(head) {
    std::filesystem::resize_file(file_.path(), size - tail.size());
    std::ofstream out(file_.path(), std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
  }
  const char* path() const { return file_.path(); }

 private:
  TempFile file_;
};

TEST(IoMemory, A3dsFileWithAHugeSkippedChunk) {
  const Bytes oneMesh =
      mesh({vertexList({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), faceList({{0, 1, 2}})});
  const uint64_t skipped = kGiB;
  const Bytes head = cat({u16le(0x4D4D), u32le(uint32_t(6 + 6 + skipped + oneMesh.size())),
                          u16le(0x1234), u32le(uint32_t(6 + skipped))});
  SparseFile file(head, 6 + 6 + skipped + oneMesh.size(), oneMesh);
  const long meshGrowth = peakGrowthKiB([&] {
    Object* o = load3ds(file.path(), nullptr);
    const bool ok = o != nullptr && o->vertexCount == 3 && o->faceCount == 1;
    freeObject(o);
    if (!ok) std::_Exit(2);
  });
  EXPECT_GE(meshGrowth, 0);
  EXPECT_LT(meshGrowth, kSlackKiB);
  const long materialGrowth = peakGrowthKiB([&] {
    FileMaterials* m = load3dsMaterials(file.path());
    const bool ok = m != nullptr && m->meshCount == 1 && m->meshes[0].faceCount == 1;
    freeFileMaterials(m);
    if (!ok) std::_Exit(2);
  });
  EXPECT_GE(materialGrowth, 0);
  EXPECT_LT(materialGrowth, kSlackKiB);
  const long sceneGrowth = peakGrowthKiB([&] {
    Scene3ds* s = load3dsScene(file.path(), nullptr);
    const bool ok = s != nullptr && s->meshCount == 1 && s->meshes[0].object->faceCount == 1;
    freeScene3ds(s);
    if (!ok) std::_Exit(2);
  });
  EXPECT_GE(sceneGrowth, 0);
  EXPECT_LT(sceneGrowth, kSlackKiB);
}

// 8 MiB of empty material blocks after one mesh, through a FIFO: load3ds
// reads the mesh and passes them by, the material and scene readers stop at
// their limit on materials; none holds what the blocks would cost (each
// would be some 600 bytes held for 6 of file).
TEST(IoMemory, AFloodOfEmptyMaterialsThroughAFifo) {
  const Bytes oneMesh =
      mesh({vertexList({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), faceList({{0, 1, 2}})});
  Bytes flood = oneMesh;
  const Bytes empty = chunk(0xAFFF, {});
  while (flood.size() + empty.size() <= (size_t(8) << 20)) {
    flood.insert(flood.end(), empty.begin(), empty.end());
  }
  struct Case {
    const char* reader;
    std::function<bool(const char*)> read;
  };
  for (const Case& c : {Case{"load3ds",
                             [](const char* path) {
                               Object* o = load3ds(path, nullptr);
                               const bool ok = o != nullptr && o->faceCount == 1;
                               freeObject(o);
                               return ok;
                             }},
                        Case{"load3dsMaterials",
                             [](const char* path) {
                               ReadError e;
                               FileMaterials* m = load3dsMaterials(path, &e);
                               freeFileMaterials(m);
                               return m == nullptr && e.kind == ReadErrorKind::tooLarge;
                             }},
                        Case{"load3dsScene", [](const char* path) {
                               ReadError e;
                               Scene3ds* s = load3dsScene(path, nullptr, &e);
                               freeScene3ds(s);
                               return s == nullptr && e.kind == ReadErrorKind::tooLarge;
                             }}}) {
    FifoFeed fifo(flood);
    const long growth = peakGrowthKiB([&] {
      if (!c.read(fifo.path())) std::_Exit(2);
    });
    EXPECT_GE(growth, 0) << c.reader;
    EXPECT_LT(growth, kSlackKiB) << c.reader;
  }
}

TEST(IoMemory, APcxFileMuchLargerThanItsImage) {
  Bytes header(128, 0);
  header[0] = 10;
  header[1] = 5;
  header[2] = 1;
  header[3] = 8;
  header[8] = 0xFF;  // 1024 x 1024: 1 MiB of pixels, zeros decode as single pixels
  header[9] = 0x03;
  header[10] = 0xFF;
  header[11] = 0x03;
  const Bytes tail = cat({u8s({12}), Bytes(768, 7)});
  SparseFile file(header, kGiB, tail);
  const long growth = peakGrowthKiB([&] {
    Texture* t = loadPcxTexture(file.path());
    const bool ok = t != nullptr && t->widthLog2 == 10 && textureColors(t) == 1;
    freeTexture(t);
    if (!ok) std::_Exit(2);
  });
  EXPECT_GE(growth, 0);
  EXPECT_LT(growth, kSlackKiB + 1024);
}

}  // namespace
}  // namespace veldo

// The readers against files written by other programs, listed with their
// expected results in the test data folder's MANIFEST.tsv.
#include <gtest/gtest.h>
#include <veldo/io/load3ds.h>
#include <veldo/io/texture.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/io_fixtures.h"

namespace veldo {
namespace {

using testio::testdataDir;

// Every column stays text, so the tests turn their results into strings to compare: a width of 64
// matches "64" but not "064".
struct Row {
  std::string file, kind, expect, meshes, width, height, colors, rgbMd5;
};

// A manifest that can't be opened gives no rows, which the tests catch by requiring a checked
// count above zero.
std::vector<Row> readManifest(const std::filesystem::path& dir) {
  std::ifstream in(dir / "MANIFEST.tsv");
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, '\t')) cells.push_back(cell);
    // Pads short lines so that cells[0] to cells[7] exist: three cells gain five empty ones, and
    // cells past the eighth are dropped.
    cells.resize(8);
    rows.push_back(
        {cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6], cells[7]});
  }
  return rows;
}

// No Material lives at this address; the mesh test only passes the pointer on, to the reader and
// then to the consistency check.
Material* const kMaterial = reinterpret_cast<Material*>(0x1230);

TEST(IoTestdata, MeshFiles) {
  const auto dir = testdataDir();
  if (dir.empty()) GTEST_SKIP() << "third-party test files not found (../shared/testdata)";
  int checked = 0;
  for (const Row& row : readManifest(dir)) {
    if (row.kind != "3ds") continue;
    SCOPED_TRACE(row.file + " (" + row.expect + ")");
    Object* o = load3ds((dir / row.file).c_str(), kMaterial);
    if (row.expect == "accept") {
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(testio::chainCounts(o), row.meshes);
    } else if (row.expect == "refuse") {
      EXPECT_EQ(o, nullptr);
    }
    // Runs whatever the expectation was, so a row marked neither accept nor refuse still has its
    // loaded meshes checked.
    if (o != nullptr) {
      EXPECT_EQ(testio::inconsistency(o, kMaterial), "");
    }
    freeObject(o);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(IoTestdata, ImageFiles) {
  const auto dir = testdataDir();
  if (dir.empty()) GTEST_SKIP() << "third-party test files not found (../shared/testdata)";
  int checked = 0;
  for (const Row& row : readManifest(dir)) {
    if (row.kind != "pcx") continue;
    SCOPED_TRACE(row.file + " (" + row.expect + ")");
    Texture* t = loadPcxTexture((dir / row.file).c_str());
    // Counted before the refusal branch leaves the loop, so refused images count too.
    ++checked;
    if (row.expect != "accept") {
      EXPECT_EQ(t, nullptr);
      freeTexture(t);
      continue;
    }
    ASSERT_NE(t, nullptr);
    // Sizes are stored as powers of two: a widthLog2 of 6 means 64 pixels.
    const uint32_t width = 1u << t->widthLog2, height = 1u << t->heightLog2;
    EXPECT_EQ(std::to_string(width), row.width);
    EXPECT_EQ(std::to_string(height), row.height);
    EXPECT_EQ(std::to_string(textureColors(t)), row.colors);
    testio::Bytes rgb;
    for (uint32_t i = 0; i < width * height; ++i) {
      const uint8_t p = t->pixels[i];
      EXPECT_LT(p, textureColors(t));
      // Expands each index to its three palette bytes, index 2 taking bytes 6 to 8, so the digest
      // covers colours in pixel order, not indices.
      rgb.insert(rgb.end(), t->palette + 3 * p, t->palette + 3 * p + 3);
    }
    EXPECT_EQ(testio::md5Hex(rgb), row.rgbMd5);
    freeTexture(t);
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace veldo

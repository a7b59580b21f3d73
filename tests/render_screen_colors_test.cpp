// Palette indices to screen pixels: the vector path (where the CPU has it)
// gives every pixel the table's own, whatever the table, the length and the
// alignment of both runs, and writes nothing beyond the run.
#include <gtest/gtest.h>
#include <veldo/render/screen_colors.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace veldo {
namespace {

TEST(ScreenColors, EveryIndexLengthAndOffsetGivesTheTablesPixel) {
  std::mt19937 rng(25);
  uint32_t pixels[256];
  for (uint32_t& p : pixels) p = static_cast<uint32_t>(rng());
  auto table = std::make_unique<ScreenColors>();
  setScreenColors(*table, pixels);

  std::vector<uint8_t> indices(1200);
  for (size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<uint8_t>(i < 256 ? i : rng());
  constexpr uint32_t untouched = 0xDEADBEEF;
  for (int32_t n : {0, 1, 63, 64, 127, 128, 129, 191, 256, 1000}) {
    for (int32_t from : {0, 1, 7, 63}) {
      for (int32_t to : {0, 1, 3, 17}) {
        std::vector<uint32_t> out(static_cast<size_t>(n + to + 1), untouched);
        toScreenColors(*table, indices.data() + from, out.data() + to, n);
        for (int32_t i = 0; i < to; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], untouched);
        for (int32_t i = 0; i < n; ++i) {
          ASSERT_EQ(out[static_cast<size_t>(to + i)],
                    pixels[indices[static_cast<size_t>(from + i)]])
              << "n " << n << ", pixel " << i;
        }
        ASSERT_EQ(out.back(), untouched) << "n " << n;
      }
    }
  }
}

}  // namespace
}  // namespace veldo

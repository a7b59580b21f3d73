// Builds without Highway: every span runs the scalar loops.
#include <veldo/raster/span_simd_p.h>

namespace veldo::raster {

const SpanKernels* spanKernels() {
  return nullptr;
}

std::vector<std::string> spanTargets() {
  return {};
}

bool useSpanTarget(const std::string& name) {
  return name.empty() || name == "scalar";
}

}  // namespace veldo::raster

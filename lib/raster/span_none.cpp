// Builds without Highway: every span runs the scalar loops.
#include <veldo/raster/span_simd_p.h>

namespace veldo::raster {

namespace detail {
constinit std::atomic<const SpanKernels*> chosenSpanKernels{nullptr};
constinit std::atomic<bool> shortSpansOn{true};
}  // namespace detail

std::vector<std::string> spanTargets() {
  return {};
}

bool useSpanTarget(const std::string& name) {
  return name.empty() || name == "scalar";
}

void useShortSpans(bool on) {
  detail::shortSpansOn.store(on, std::memory_order_relaxed);
}

}  // namespace veldo::raster

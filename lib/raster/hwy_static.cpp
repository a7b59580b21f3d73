// What the span loops take from Highway's run-time library, for a build that
// compiles them for one instruction set alone (HWY_COMPILE_ONLY_STATIC): the
// web page's SIMD128 module. The system's libhwy is built for the machine
// that compiles, not for WebAssembly, and a module with one target needs
// none of its processor detection: the page loads this module only where
// the browser validates SIMD128, so that one target is what the machine has.
// The functions behave as the library's do (a test's mock of the targets,
// the chosen target reset by it).
#include <hwy/base.h>
#include <hwy/targets.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if !defined(HWY_COMPILE_ONLY_STATIC)
#error "hwy_static.cpp stands in for libhwy only where one target is compiled"
#endif

namespace hwy {
namespace {

int64_t targetsForTest = 0;
int64_t disabledTargets = 0;

}  // namespace

ChosenTarget& GetChosenTarget() {
  static ChosenTarget chosen;
  return chosen;
}

int64_t SupportedTargets() {
  int64_t targets = targetsForTest != 0 ? targetsForTest : HWY_STATIC_TARGET;
  targets &= ~disabledTargets;
  return targets == 0 ? HWY_STATIC_TARGET : targets;
}

void DisableTargets(int64_t disabled) {
  // The static target is always there to call.
  disabledTargets = disabled & ~HWY_STATIC_TARGET;
  GetChosenTarget().DeInit();
}

void SetSupportedTargetsForTest(int64_t targets) {
  targetsForTest = targets;
  GetChosenTarget().DeInit();
}

void Abort(const char* file, int line, const char* format, ...) {
  std::fprintf(stderr, "Abort at %s:%d: ", file, line);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace hwy

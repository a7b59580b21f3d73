#!/usr/bin/env bash
# Builds and runs the whole test suite: the development preset (warnings are
# errors), the sanitizer preset (AddressSanitizer + UndefinedBehaviorSanitizer),
# the tests that run threads under ThreadSanitizer, the demo's web page in the
# system's Chromium (skipped, saying so, without Emscripten, Node or Chromium)
# and a short run of each file-reader fuzzer.
# FUZZ_SECONDS (default 120) sets the fuzzing time, shared among the
# targets; 0 skips it.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
jobs=$(nproc)
for preset in dev asan tsan; do
  echo "== $preset"
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$jobs"
done
bash scripts/browser_test.sh build/dev/bin
bash scripts/fuzz.sh "${FUZZ_SECONDS:-120}"
echo "All tests passed."

#!/usr/bin/env bash
# Builds the wasm preset, runs the span loops' tests on SIMD128 in Node (the
# vector loops against the scalar ones and the reference rasteriser), and
# runs the page in Debian's Chromium, headless,
# through chromedriver and Selenium (tests/browser/browser_test.py), against
# the native demo of the given build folder (default build/dev/bin). Fails
# with one line saying what is missing when a tool cannot be had.
# PAGE_SHOT=FILE.png also writes a picture of the page.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
demo_bin=$(realpath -m "${1:-build/dev/bin}")
missing() {
  echo "browser test: FAIL: $*" >&2
  exit 1
}
mkdir -p build/logs
if ! bash scripts/deps.sh "${WEB_PACKAGES[@]}" "${BROWSER_PACKAGES[@]}" 2>build/logs/browser-deps.err; then
  cat build/logs/browser-deps.err >&2
  missing "$(tail -n 1 build/logs/browser-deps.err | sed 's/^error: //')"
fi
cat build/logs/browser-deps.err >&2
# Debian's Python, which has Debian's Selenium, whatever python3 comes first on PATH.
python=/usr/bin/python3
for tool in em++ node chromium chromedriver "$python"; do
  command -v "$tool" >/dev/null 2>&1 || missing "$tool is not on PATH"
done
"$python" -c 'import selenium' 2>/dev/null || missing "$python cannot import selenium"
[ -x "$demo_bin/veldo-demo" ] || missing "no $demo_bin/veldo-demo to compare with (build the dev preset)"
export NODE_PATH=/usr/share/nodejs
[ -f build/wasm/build.ninja ] || cmake --preset wasm >/dev/null
cmake --build --preset wasm
[ -f /usr/src/googletest/googletest/src/gtest-all.cc ] || missing "no GoogleTest sources in /usr/src/googletest (googletest)"
cmake --build --preset wasm --target veldo-web-span-tests
node build/wasm/bin/veldo-web-span-tests.js --gtest_brief=1 >build/logs/web-span-tests.log 2>&1 || {
  cat build/logs/web-span-tests.log >&2
  missing "the span loops' tests failed on SIMD128 in Node (build/logs/web-span-tests.log)"
}
echo "span loops on SIMD128 in Node: $(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' build/logs/web-span-tests.log), passed"
shot=()
[ -n "${PAGE_SHOT:-}" ] && shot=(--page-shot "$(realpath -m "$PAGE_SHOT")")
"$python" tests/browser/browser_test.py --web build/wasm/web --demo "$demo_bin/veldo-demo" "${shot[@]}"

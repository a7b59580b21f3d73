#!/usr/bin/env bash
# Builds the wasm preset and runs the page in the system's Chromium against
# the native demo of the given build folder (default build/dev/bin). Skips,
# saying so, when Emscripten, Node, npm or Chromium cannot be had.
# PAGE_SHOT=FILE.png also writes a picture of the page.
set -euo pipefail
cd "$(dirname "$0")/.."
demo_bin=$(realpath "${1:-build/dev/bin}")
echo "== browser"
if ! bash scripts/web_deps.sh; then
  echo "SKIPPED: browser test (Emscripten, Node, npm or Chromium could not be installed)"
  exit 0
fi
for tool in em++ node npm; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: browser test ($tool is not on PATH)"
    exit 0
  fi
done
if ! command -v chromium >/dev/null 2>&1 && ! command -v chromium-browser >/dev/null 2>&1; then
  echo "SKIPPED: browser test (no chromium on PATH)"
  exit 0
fi
export NODE_PATH=/usr/share/nodejs
[ -f build/wasm/build.ninja ] || cmake --preset wasm >/dev/null
cmake --build --preset wasm
(cd tests/browser && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
shot=()
[ -n "${PAGE_SHOT:-}" ] && shot=(--page-shot "$(realpath -m "$PAGE_SHOT")")
node tests/browser/browser_test.mjs --web build/wasm/web --demo "$demo_bin/veldo-demo" "${shot[@]}"

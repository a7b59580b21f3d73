#!/usr/bin/env bash
# Builds (demo preset: optimised, without the tests and benchmarks and what
# they need) and runs the demonstration program in the folder that holds its
# meshes and textures. Arguments go to veldo-demo.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}"
# Quiet while all is well; the whole output when configuring or building fails.
quietly() {
  local log
  log=$("$@" 2>&1) || {
    printf '%s\n' "$log" >&2
    echo "demo.sh: failed: $*" >&2
    exit 1
  }
}
[ -f build/demo/build.ninja ] || quietly cmake --preset demo
quietly cmake --build --preset demo --target veldo-demo
cd build/demo/bin
exec ./veldo-demo "$@"

#!/usr/bin/env bash
# Builds (release preset) and runs the demonstration program in the folder
# that holds its meshes and textures. Arguments go to veldo-demo.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" libbenchmark-dev libgtest-dev libgmock-dev
[ -f build/release/build.ninja ] || cmake --preset release >/dev/null
cmake --build --preset release --target veldo-demo >/dev/null
cd build/release/bin
exec ./veldo-demo "$@"

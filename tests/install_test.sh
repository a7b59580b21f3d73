#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds the example
# program against it with find_package(veldo), as a user's project would.
set -euo pipefail
bin=$1
build=$(dirname "$bin")
src=$(cd "$(dirname "$0")/.." && pwd)
if grep -q '^VELDO_SANITIZE:STRING=.\+' "$build/CMakeCache.txt"; then
  echo "skipped: the sanitizer build's library needs the sanitizer runtime in every consumer"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
test -f "$tmp/prefix/include/veldo/veldo.h"
test -f "$tmp/prefix/include/veldo/raster/raster.h"
cmake -S "$src/examples/triangle" -B "$tmp/build" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/build" >/dev/null
"$tmp/build/triangle" > "$tmp/out.txt"
# The triangle must have been drawn: some non-blank character in the picture.
grep -q '[^ ]' "$tmp/out.txt"
echo "installed library builds and runs the example"

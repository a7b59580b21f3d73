#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds the examples
# against it as a user's project would: with find_package(veldo), with
# pkg-config alone, and by adding the source tree with add_subdirectory.
# None of them may need GoogleTest or SDL2 (the PNG example brings libspng
# itself); the add_subdirectory consumer needs no package at all.
set -euo pipefail
bin=$1
build=$(dirname "$bin")
src=$(cd "$(dirname "$0")/.." && pwd)
if grep -q '^VELDO_SANITIZE:STRING=.\+' "$build/CMakeCache.txt"; then
  echo "skipped: the sanitizer build's library needs the sanitizer runtime in every consumer"
  exit 77
fi
if [ ! -x "$bin/render_png" ]; then
  echo "skipped: the examples are not built (VELDO_BUILD_EXAMPLES=OFF)"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/veldo/veldo.hpp"
test -f "$prefix/include/veldo/raster/raster.h"
# Only veldo/ sits in the include root: no generic folder reaches a consumer.
test "$(ls "$prefix/include")" = veldo
# No private header is installed (they are named *_p.h or *_internal.h), and
# every installed header compiles on its own with the installed tree alone.
private=$(find "$prefix/include" -name '*_p.h' -o -name '*_internal.h')
if [ -n "$private" ]; then
  echo "private headers installed: $private" >&2
  exit 1
fi
(cd "$prefix/include" && find veldo -name '*.h' -o -name '*.hpp') |
  xargs -P 4 -I{} sh -c 'echo "#include <{}>" |
    c++ -std=c++20 -fsyntax-only -Wall -Werror -I"$1" -x c++ - || { echo "{} does not compile alone" >&2; exit 1; }' _ "$prefix/include"
pc=$(echo "$prefix"/lib*/pkgconfig/veldo.pc)
test -f "$pc"
no_deps=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_SDL2=ON)

# The in-tree render_png's picture is what every consumer must draw.
"$bin/render_png" "$bin/object1.3ds" "$bin/texture1.pcx" "$tmp/want.png"

# find_package(veldo)
for ex in triangle render_png; do
  cmake -S "$src/examples/$ex" -B "$tmp/$ex" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    --no-warn-unused-cli "${no_deps[@]}" >/dev/null
  cmake --build "$tmp/$ex" >/dev/null
done
"$tmp/triangle/triangle" >"$tmp/out.txt"
grep -q '[^ ]' "$tmp/out.txt"  # the triangle was drawn
"$tmp/render_png/render_png" "$bin/object1.3ds" "$bin/texture1.pcx" "$tmp/cmake.png"
cmp "$tmp/want.png" "$tmp/cmake.png"
# A refused file is reported with the reader's reason, and the status says so.
if "$tmp/render_png/render_png" "$bin/object1.3ds" "$bin/object1.3ds" "$tmp/x.png" 2>"$tmp/err"; then
  echo "render_png accepted a mesh as a texture" >&2
  exit 1
fi
grep -q "object1.3ds: " "$tmp/err"

# pkg-config alone, straight from the compiler
PKG_CONFIG_PATH=$(dirname "$pc") c++ -std=c++20 -o "$tmp/render_png_pc" \
  "$src/examples/render_png/render_png.cpp" \
  $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs veldo spng)
"$tmp/render_png_pc" "$bin/object1.3ds" "$bin/texture1.pcx" "$tmp/pc.png"
cmp "$tmp/want.png" "$tmp/pc.png"

# add_subdirectory: the library alone, no package looked for
mkdir "$tmp/sub"
cat >"$tmp/sub/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES CXX)
add_subdirectory("$src" veldo)
add_executable(triangle "$src/examples/triangle/triangle.cpp")
target_link_libraries(triangle PRIVATE veldo::veldo)
CMAKE
cmake -S "$tmp/sub" -B "$tmp/sub/build" -G Ninja --no-warn-unused-cli "${no_deps[@]}" \
  -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON >/dev/null
cmake --build "$tmp/sub/build" >/dev/null
"$tmp/sub/build/triangle" | cmp - "$tmp/out.txt"
echo "installed library builds the examples with find_package and pkg-config; add_subdirectory works"

#!/usr/bin/env bash
# The library's folders include one another in one direction only: scene,
# io and material hold the records, thread the pool, raster the fillers
# (a leaf that draws into a camera), render the frame that calls them. The
# camera's header (render/camera.h) holds the records the fillers draw into
# and includes nothing of the library, so it counts as a node of its own.
# Fails, naming the folders' includes, when they form a circle.
set -euo pipefail
cd "$(dirname "$0")/../lib"
node() {
  case $1 in
    render/camera.h) echo render/camera.h ;;
    */*) echo "${1%%/*}" ;;
  esac
}
edges=$(
  for f in */*.h */*.cpp; do
    from=$(node "$f")
    { grep -oE '^#include <veldo/[^>]+>' "$f" || true; } | sed -E 's/^#include <veldo\/(.*)>$/\1/' |
      while read -r included; do
        to=$(node "$included")
        if [ -n "$to" ] && [ "$to" != "$from" ]; then echo "$from $to"; fi
      done
  done | sort -u
)
if ! echo "$edges" | tsort >/dev/null 2>&1; then
  echo "the folders of lib/ include one another in a circle:" >&2
  echo "$edges" | tsort 2>&1 >/dev/null | sed 's/^/  /' >&2
  echo "all includes between folders (from -> to):" >&2
  echo "$edges" | sed 's/ / -> /; s/^/  /' >&2
  exit 1
fi
echo "no circle among the folders' includes:"
echo "$edges" | sed 's/ / -> /; s/^/  /'

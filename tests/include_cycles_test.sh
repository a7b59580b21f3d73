#!/usr/bin/env bash
# No include circle between the library's folders: no header or source of
# one folder reaches, through the includes, a file that reaches back into
# that folder. Files are taken together as modules (frame.h, frame.cpp and
# frame_p.h are render/frame), so that a folder may use a record header of
# another (raster draws into render/camera.h's Camera, material points at
# io/texture.h's Texture) without that counting as the folders including
# each other, as long as the record's module does not lead back. Fails
# naming each include that closes a circle.
set -euo pipefail
cd "$(dirname "$0")/../lib"
module() {
  local m=${1%.*}
  echo "${m%_p}"
}
for f in */*.h */*.cpp; do
  from=$(module "$f")
  { grep -oE '^#include <veldo/[^>]+>' "$f" || true; } | sed -E 's/^#include <veldo\/(.*)>$/\1/' |
    while read -r included; do
      case $included in */*) ;; *) continue ;; esac  # the umbrella headers
      to=$(module "$included")
      if [ "$to" != "$from" ]; then echo "$from $to"; fi
    done
done | sort -u | awk '
  { edge[NR] = $0; from[NR] = $1; to[NR] = $2; node[$1]; node[$2]; reach[$1, $2] = 1 }
  END {
    for (k in node) for (i in node) if ((i, k) in reach) for (j in node)
      if ((k, j) in reach) reach[i, j] = 1
    bad = 0
    for (e = 1; e <= NR; ++e) {
      split(from[e], a, "/"); split(to[e], b, "/")
      if (a[1] != b[1] && (to[e], from[e]) in reach) {
        print "circle between " a[1] "/ and " b[1] "/: " from[e] " includes " to[e] \
              ", which leads back to it" > "/dev/stderr"
        bad = 1
      }
    }
    if (bad) exit 1
    n = 0
    for (e = 1; e <= NR; ++e) { split(from[e], a, "/"); split(to[e], b, "/"); if (a[1] != b[1]) ++n }
    print "no circle among the folders of lib/ (" n " includes between folders)"
  }'

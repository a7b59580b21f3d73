#!/usr/bin/env bash
# Builds the demo as a web page (wasm preset: index.html and its two modules,
# veldo-web-simd.js and veldo-web.js, which also work opened as files) and
# serves it on 127.0.0.1.
# Usage: ./web.sh [PORT]   (default 8000); Ctrl-C stops the server.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}"
export NODE_PATH=/usr/share/nodejs
# Quiet while all is well; the whole output when configuring or building fails.
quietly() {
  local log
  log=$("$@" 2>&1) || {
    printf '%s\n' "$log" >&2
    echo "web.sh: failed: $*" >&2
    exit 1
  }
}
[ -f build/wasm/build.ninja ] || quietly cmake --preset wasm
quietly cmake --build --preset wasm
port=${1:-8000}
# What the page weighs, as built: index.html with each of its two modules
# (it fetches one), plain and gzip -9.
kib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1024 }'; }
weigh() {
  local b=0 gz=0 f
  for f in "$@"; do
    b=$((b + $(wc -c <"$f"))) gz=$((gz + $(gzip -9c "$f" | wc -c)))
  done
  echo "$(kib "$b") KiB ($(kib "$gz") KiB gzipped)"
}
web=build/wasm/web
echo "The page weighs $(weigh $web/index.html $web/veldo-web-simd.js) with the SIMD128 module," \
  "$(weigh $web/index.html $web/veldo-web.js) with the scalar one (no SIMD128, or ?simd=0)"
echo "The demo is at http://127.0.0.1:$port/  (?frames=N&keys=10:t,20:e scripts a run, ?simd=0 takes the scalar module; Ctrl-C stops)"
echo "(build/wasm/web/index.html also opens as a file, without the server)"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build/wasm/web

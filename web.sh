#!/usr/bin/env bash
# Builds the demo as a web page (wasm preset: index.html and veldo-web.js,
# which also work opened as files) and serves it on 127.0.0.1.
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
# What the page weighs, as built: each file, then all, plain and gzip -9.
kib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1024 }'; }
sizes=() all=0 all_gz=0
for f in build/wasm/web/*; do
  b=$(wc -c <"$f") gz=$(gzip -9c "$f" | wc -c)
  sizes+=("$(basename "$f") $(kib "$b")") all=$((all + b)) all_gz=$((all_gz + gz))
done
echo "The page weighs $(kib "$all") KiB, $(kib "$all_gz") KiB gzipped ($(IFS=,; echo "${sizes[*]}" | sed 's/,/, /g') KiB)"
echo "The demo is at http://127.0.0.1:$port/  (?frames=N&keys=10:t,20:e scripts a run; Ctrl-C stops)"
echo "(build/wasm/web/index.html also opens as a file, without the server)"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build/wasm/web

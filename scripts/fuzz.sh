#!/usr/bin/env bash
# Builds the fuzz preset and runs the fuzzers for the given total of seconds,
# shared evenly among the targets (at least one second each).
# A target fuzz-<format>[-<what>] reads files of <format>. Seeds: fuzz/seeds/<format>/, the demo's generated assets of any other build
# (copied, since libFuzzer takes folders), and, when present beside the
# project, the third-party test files in ../shared/testdata/<reader>/ (read,
# never written).
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-120}
[ "$total" -gt 0 ] || exit 0
[ -d fuzz ] && ls fuzz/*.cpp >/dev/null 2>&1 || { echo "fuzz: FAIL: no fuzz targets in fuzz/"; exit 1; }
[ -f build/fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
targets=(build/fuzz/bin/fuzz-*)
seconds=$((total / ${#targets[@]}))
[ "$seconds" -gt 0 ] || seconds=1
echo "== fuzz (${seconds}s for each of ${#targets[@]} targets)"
for target in "${targets[@]}"; do
  name=$(basename "$target")
  reader=${name#fuzz-}
  reader=${reader%%-*}
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$reader" ] && seeds+=("fuzz/seeds/$reader")
  assets=build/fuzz/asset-seeds/$reader
  mkdir -p "$assets"
  find build -path build/fuzz -prune -o -path '*/bin/*' -iname "*.$reader" -type f \
    -exec cp {} "$assets/" \; 2>/dev/null || true
  [ -n "$(ls -A "$assets")" ] && seeds+=("$assets")
  [ -d "../shared/testdata/$reader" ] && seeds+=("../shared/testdata/$reader")
  # A quarter of the time (at least a second) goes to a memory-limited run
  # over the corpus found so far: on inputs of at most 64 KiB no reader may
  # ask for a block of 16 MiB or more, since what it allocates must follow
  # what the input holds (the largest real need is a few MiB of pixels or
  # zero-filled vertices).
  limited=$((seconds / 4))
  [ "$limited" -gt 0 ] || limited=1
  free=$((seconds - limited))
  [ "$free" -gt 0 ] || free=1
  echo "-- $name"
  "$target" -max_total_time="$free" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=0 "$corpus" "${seeds[@]}" 2>&1 | tail -3
  echo "-- $name, memory-limited"
  "$target" -max_total_time="$limited" -timeout=10 -malloc_limit_mb=16 -rss_limit_mb=1024 \
    -max_len=65536 -print_final_stats=0 "$corpus" "${seeds[@]}" 2>&1 | tail -2
done

#!/usr/bin/env bash
# Runs every benchmark of a release build and keeps the results: the filler,
# render and reader benchmarks pinned to one core, veldo-bench-threads,
# veldo-view's threaded frame and veldo-vs-llvmpipe on every core (they
# compare thread counts).
#
#   cmake --preset release && cmake --build --preset release
#   bench/run.sh [build/release/bin] [output directory]
#
# Each program writes its console table and a JSON file into the output
# directory (default: build/bench-results/<date>). The machine is described in
# machine.txt there. Numbers vary between machines and between runs on a
# busy machine; the ratios (filler to the machine's limits, llvmpipe to
# Veldo) are measured side by side and vary much less.
set -euo pipefail

bin=${1:-build/release/bin}
out=${2:-build/bench-results/$(date -u +%Y%m%dT%H%M%SZ)}
mkdir -p "$out"

# One core for the single-threaded benchmarks.
pin=()
if command -v taskset >/dev/null 2>&1; then
  pin=(taskset -c "${VELDO_BENCH_CPU:-2}")
fi

{
  date -u '+%Y-%m-%d %H:%M UTC'
  grep -m1 'model name' /proc/cpuinfo || true
  grep -m1 '^flags' /proc/cpuinfo || true
  echo "cores this process may use: $(nproc)"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || true)"
  uname -srm
  c++ --version | head -n1 || true
} >"$out/machine.txt"

run() {
  local name=$1
  shift
  echo "== $name" >&2
  "${pin[@]}" "$bin/$name" --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" \
    | tee "$out/$name.txt"
}

run veldo-bench-fillers --benchmark_min_time=0.2 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
run veldo-bench-render --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
run veldo-bench-readers
if [ -x "$bin/veldo-bench-view" ]; then
  run veldo-bench-view --benchmark_filter=-viewThreads
  # The threaded frame on every core.
  "$bin/veldo-bench-view" --benchmark_filter=viewThreads --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true | tee "$out/veldo-bench-view-threads.txt"
fi
echo "== veldo-bench-threads" >&2
"$bin/veldo-bench-threads" | tee "$out/veldo-bench-threads.txt"
if [ -x "$bin/veldo-vs-llvmpipe" ]; then
  echo "== veldo-vs-llvmpipe" >&2
  "$bin/veldo-vs-llvmpipe" | tee "$out/veldo-vs-llvmpipe.txt"
else
  echo "veldo-vs-llvmpipe not built (needs libosmesa6-dev)" | tee "$out/veldo-vs-llvmpipe.txt"
fi
echo "results in $out" >&2

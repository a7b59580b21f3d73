#!/usr/bin/env bash
# demo.sh keeps its build quiet, but when the build fails it shows what the
# build said. A stand-in cmake that fails like a compiler keeps this quick.
# Argument: the directory holding the build's programs (unused).
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/stub"
cat >"$work/stub/cmake" <<'STUB'
#!/bin/sh
# Ninja passes the compiler's messages on to standard output.
echo "demo/scene.cpp:12:3: error: stand-in compiler message"
exit 1
STUB
chmod +x "$work/stub/cmake"

PATH="$work/stub:$PATH" bash "$src/demo.sh" --headless --frames 1 </dev/null >"$work/out" 2>"$work/err"
status=$?
[ $status -ne 0 ] || { echo "FAIL: demo.sh succeeded although the build failed"; exit 1; }
grep -q "stand-in compiler message" "$work/err" ||
  { echo "FAIL: demo.sh hid the build's output:"; cat "$work/out" "$work/err"; exit 1; }
echo "PASS: a failed build shows its output (status $status)"

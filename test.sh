#!/usr/bin/env bash
# Builds and runs the whole test suite, step by step:
#   packages  the Debian packages the build and the tests need
#   dev       the development preset (warnings are errors) and its tests
#   asan      the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan      the tests that run threads, under ThreadSanitizer
#   libcxx    the library and its unit tests on a second toolchain: Clang
#             with libc++, without Highway
#   browser   the demo's web page in Chromium against the headless demo
#   fuzz      a short run of each file-reader fuzzer (FUZZ_SECONDS, default
#             120, shared among the targets)
# Every step runs, whatever became of the ones before; a step that cannot
# get its tools fails saying what is missing. A step is skipped only when
# asked: VELDO_SKIP=browser,fuzz ./test.sh (FUZZ_SECONDS=0 skips fuzz too).
# Each step's output goes to the screen and to build/logs/STEP.log; the
# summary at the end gives each step's time and result, and the log of each
# failure. Exits 1 when any step failed.
set -uo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
steps=(packages dev asan tsan libcxx browser fuzz)
logs=build/logs
mkdir -p "$logs"

skip=",${VELDO_SKIP:-},"
skips=${VELDO_SKIP:-}
for name in ${skips//,/ }; do
  case " ${steps[*]} " in
    *" $name "*) ;;
    *) echo "test.sh: VELDO_SKIP names no step '$name' (steps: ${steps[*]})" >&2; exit 2 ;;
  esac
done
fuzz_seconds=${FUZZ_SECONDS:-120}
[ "$fuzz_seconds" = 0 ] && skip="$skip,fuzz,"

step_packages() { bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"; }
preset() {
  { [ -f "build/$1/build.ninja" ] || cmake --preset "$1" >/dev/null; } &&
    cmake --build --preset "$1" && ctest --preset "$1" -j "$(nproc)"
}
step_dev() { preset dev; }
step_asan() { preset asan; }
step_tsan() { preset tsan; }
step_libcxx() { preset libcxx; }
step_browser() { bash scripts/browser_test.sh build/dev/bin; }
step_fuzz() { bash scripts/fuzz.sh "$fuzz_seconds"; }

results=() failed=0 passed=0 skipped=0
for step in "${steps[@]}"; do
  if [[ $skip == *",$step,"* ]]; then
    results+=("$(printf '%-9s %7s  skipped (asked)' "$step" -)")
    skipped=$((skipped + 1))
    continue
  fi
  echo "== $step"
  start=$SECONDS
  "step_$step" </dev/null 2>&1 | tee "$logs/$step.log"
  rc=${PIPESTATUS[0]}
  took=$((SECONDS - start))
  time=$(printf '%d:%02d' $((took / 60)) $((took % 60)))
  if [ "$rc" -eq 0 ]; then
    results+=("$(printf '%-9s %7s  passed' "$step" "$time")")
    passed=$((passed + 1))
  else
    # The step's last words, which say why, and where to read the rest.
    why=$(grep -v '^[[:space:]]*$' "$logs/$step.log" | tail -n 1 | cut -c 1-120)
    results+=("$(printf '%-9s %7s  FAILED (exit %d), log %s: %s' "$step" "$time" "$rc" "$logs/$step.log" "$why")")
    failed=$((failed + 1))
    echo "== $step FAILED (exit $rc)"
  fi
done

echo
echo "== summary"
printf '%s\n' "${results[@]}"
line="steps: $passed passed, $failed failed"
[ "$skipped" -gt 0 ] && line="$line, $skipped skipped"
echo "$line"
[ "$failed" -eq 0 ]

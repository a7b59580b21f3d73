#!/usr/bin/env bash
# Runs veldo-demo's window layer for real on a virtual X server (Xvfb): the
# window opens, runs and closes after --frames with status 0, and keys typed
# into it with xdotool reach the frame loop: Esc ends the run early, and a
# printable key ('t', through SDL text input) changes the picture exactly as
# the same key scripted in a headless run does. What the window shows, as
# the X server holds it, is the screen memory scaled by the window's factor,
# 4:3 by default (the sphere round) or with square pixels, and the factor fits
# the screen unless one is asked for. Keys typed on the
# terminal (a pseudo-terminal made by script) count like the window's, and
# nothing typed is left for the shell afterwards.
# Argument: the directory holding veldo-demo and its assets.
# Exit 77 (skipped) when no X server can be started here.
set -uo pipefail
bin=$(cd "${1:?usage: window_test.sh BIN_DIR}" && pwd) || exit 1
demo="$bin/veldo-demo"

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
# shellcheck source=support/xvfb.sh
. "$(dirname "${BASH_SOURCE[0]}")/support/xvfb.sh"
# A write to the terminal of a run that ended early fails and is reported;
# it must not kill the test silently.
trap '' PIPE

command -v Xvfb >/dev/null || skip "Xvfb is not installed, so no X server can be started"
command -v xdotool >/dev/null || skip "xdotool is not installed, so no key can be sent to the window"
command -v script >/dev/null || skip "script (util-linux) is not installed, so no terminal can be made"
command -v import >/dev/null || skip "ImageMagick is not installed, so the window cannot be captured"
[ -x "$demo" ] || fail "$demo not found"

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The screen is small enough that the default factor of 3 would not fit.
start_xvfb 800x600x24
echo "Xvfb on display $DISPLAY"

cd "$bin" || fail "cannot enter $bin"

# Under the sanitizer build, the X, D-Bus and OpenGL libraries behind SDL keep
# memory to the end of the process (some from modules unloaded by then, which
# no suppression can name). Leak checking stays on for the headless runs;
# address and undefined-behaviour checks stay on everywhere.
window_env=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0")

# Starts the demo in the background with the given options, waits for its
# window and gives it the keyboard focus. Sets demo_pid and window.
# The X server closes a finished run's window in its own time; a search
# must not find that one.
no_window_left() {
  for _ in $(seq 50); do
    [ -z "$(xdotool search --name '^Veldo 3D$' 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  fail "an earlier run's window is still open"
}

start_windowed() {
  no_window_left
  "${window_env[@]}" "$demo" "$@" </dev/null >"$work/out" 2>"$work/err" &
  demo_pid=$!
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Veldo 3D$' | head -n 1)
  [ -n "$window" ] || { kill "$demo_pid" 2>/dev/null; cat "$work/err"; fail "no window appeared ($*)"; }
  timeout 20 xdotool windowfocus --sync "$window" || fail "cannot focus the window"
}

finish_windowed() {
  local waited=0
  while kill -0 "$demo_pid" 2>/dev/null; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 600 ] || { kill "$demo_pid"; fail "the demo did not end"; }
  done
  wait "$demo_pid"
}

# (A terminal ends its lines with a carriage return too.)
frames_reported() { tr -d '\r' <"$work/out" | sed -n 's/.*There were: [0-9]*\.[0-9] seconds and \([0-9]*\) frames$/\1/p'; }

# 1. Opens, runs and closes after --frames.
"${window_env[@]}" "$demo" --frames 30 </dev/null >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 0 ] || { cat "$work/err"; fail "--frames 30 in the window ended with status $status"; }
[ "$(frames_reported)" = 30 ] || fail "--frames 30 reported: $(tail -n 2 "$work/out")"
grep -qE '^[0-9]+\.[0-9] fps$' "$work/out" || fail "no frame rate reported"
echo "ok: window ran 30 frames and closed with status 0"

# 2. Esc typed into the window ends the run (with its report) long before the script would.
start_windowed --frames 100000
xdotool key Escape
finish_windowed
status=$?
[ $status -eq 0 ] || fail "the run ended by Esc had status $status"
n=$(frames_reported)
[ -n "$n" ] && [ "$n" -lt 100000 ] || fail "Esc did not end the run: $(tail -n 2 "$work/out")"
echo "ok: Esc from the keyboard ended the run after $n frames"

# 3. A printable key typed into the window acts like the same key scripted.
# Each frame's picture depends only on the frame number and the materials, so
# with 't' read in any frame before the last the final screens are equal.
frames=240
"$demo" --headless --frames $frames --screenshot "$work/headless-plain.png" </dev/null >/dev/null ||
  fail "headless run failed"
"$demo" --headless --frames $frames --keys 2:t --screenshot "$work/headless-t.png" </dev/null >/dev/null ||
  fail "headless run with 't' failed"
cmp -s "$work/headless-plain.png" "$work/headless-t.png" &&
  fail "'t' does not change the picture, so it cannot show that a key arrived"

"${window_env[@]}" "$demo" --frames $frames --screenshot "$work/window-plain.png" </dev/null >/dev/null 2>"$work/err" ||
  { cat "$work/err"; fail "window run without keys failed"; }
cmp -s "$work/window-plain.png" "$work/headless-plain.png" ||
  fail "the window's screen differs from the headless one without keys"

start_windowed --frames $frames --screenshot "$work/window-t.png"
xdotool key t
finish_windowed || fail "window run with 't' failed: $(cat "$work/err")"
[ "$(frames_reported)" = $frames ] || fail "the run with 't' reported: $(tail -n 2 "$work/out")"
cmp -s "$work/window-t.png" "$work/headless-t.png" ||
  fail "'t' typed into the window did not reach the frame loop (its screen is not the one of 't' scripted)"
echo "ok: 't' typed into the window reached the frame loop"

# 4. The window shows the screen memory from the start, scaled by its factor:
# without --scale the largest factor that fits the 800 x 600 screen, 2. By
# default the window is 4:3, 640 x 480: each frame row takes two or three
# window rows (the one under each window row's centre, as ImageMagick's
# -sample picks); with --aspect square 640 x 400, every pixel doubled.
# Captured twice while it runs, each picture is one of the frames the same
# run dumped, pixel for pixel. (A colour table never built shows black.)
# In 4:3 erasing stops in frame 5 and 't' builds the palette again in frame
# 12: the trails that no later frame draws over take the new colours too.
# Every dumped frame as raw RGB, one 192000-byte file each, named by frame.
check_captures() {  # SIZE OPTION...
  local size=$1 capture got match n
  shift
  rm -rf "$work/frames" "$work/rgb"
  start_windowed --frames 100000 --dump-frames "$work/frames" "$@"
  sleep 0.3
  import -window "$window" "$work/capture1.png" || fail "cannot capture the window"
  sleep 0.7
  import -window "$window" "$work/capture2.png" || fail "cannot capture the window"
  xdotool key Escape
  finish_windowed || fail "the captured run failed: $(cat "$work/err")"
  convert "$work/frames/frame-*.png" -depth 8 rgb:"$work/frames.rgb" || fail "cannot read the frames"
  mkdir "$work/rgb"
  split -b 192000 -d -a 4 "$work/frames.rgb" "$work/rgb/" || fail "cannot split the frames"
  for capture in "$work/capture1.png" "$work/capture2.png"; do
    got=$(identify -format '%wx%h' "$capture")
    [ "$got" = "$size" ] || fail "the window is $got, not $size on an 800x600 screen ($*)"
    # One pixel of each window pixel block finds the frame; then the whole
    # window must be that frame scaled.
    convert "$capture" -sample 320x200! -depth 8 rgb:"$work/small.rgb"
    match=
    for f in "$work"/rgb/*; do
      cmp -s "$f" "$work/small.rgb" && { match=$f; break; }
    done
    [ -n "$match" ] ||
      fail "the window shows none of the frames its screen memory held ($(convert "$capture" -format '%k' info:) colours; $*)"
    n=$((10#$(basename "$match") + 1))
    convert -size 320x200 -depth 8 rgb:"$match" -sample "$size!" rgb:"$work/expected.rgb"
    convert "$capture" -depth 8 rgb:"$work/window.rgb"
    cmp -s "$work/expected.rgb" "$work/window.rgb" ||
      fail "the window is not frame $n of the screen memory scaled to $size ($*)"
    echo "ok: the window showed frame $n of its screen memory, scaled to $size ($*)"
  done
}
check_captures 640x480 --keys 5:c,12:t
check_captures 640x400 --aspect square

# 4b. 4:3 as the screen the scene was made for: the sphere (opaque after
# 'l', the one green thing) is as round on the X server's pixels as the
# scene draws it, within 2 %: its box in the window, width over height, is
# that of the same frame's box with each pixel 1.2 times taller than wide
# (square pixels: the frame's own). The scene's own sphere varies from round
# by up to 2.6 % from frame to frame (its facets, its place in the view), so
# in 4:3 it must also be round within 3 % outright.
sphere_ratio() {  # width / height of the green pixels' box, times 1000 (times 1.2 with TALL)
  convert "$1" -fx 'g > r + 0.02 && g > b + 0.02 ? 1 : 0' -trim -format '%w %h' info: |
    awk -v tall="${2:-}" '{ printf "%d", $1 * 1000 / $2 / (tall ? 1.2 : 1) }'
}
for aspect in 4:3 square; do
  rm -rf "$work/frames"
  start_windowed --frames 100000 --keys 1:l --aspect "$aspect" --dump-frames "$work/frames"
  sleep 0.3
  import -window "$window" "$work/sphere.png" || fail "cannot capture the window"
  xdotool key Escape
  finish_windowed || fail "the sphere run failed: $(cat "$work/err")"
  convert "$work/sphere.png" -sample 320x200! -depth 8 rgb:"$work/small.rgb"
  shown=
  for f in "$work"/frames/frame-*.png; do
    convert "$f" -depth 8 rgb:"$work/frame.rgb"
    cmp -s "$work/frame.rgb" "$work/small.rgb" && { shown=$f; break; }
  done
  [ -n "$shown" ] || fail "the sphere window shows none of its frames ($aspect)"
  ratio=$(sphere_ratio "$work/sphere.png")
  tall=1
  [ "$aspect" = square ] && tall=
  drawn=$(sphere_ratio "$shown" $tall)
  [ $((ratio * 100)) -ge $((drawn * 98)) ] && [ $((ratio * 100)) -le $((drawn * 102)) ] ||
    fail "the sphere is $ratio/1000 as wide as tall in the window ($aspect), the frame's $drawn/1000"
  if [ "$aspect" = 4:3 ]; then
    [ "$ratio" -ge 970 ] && [ "$ratio" -le 1030 ] ||
      fail "the sphere is $ratio/1000 as wide as tall in the 4:3 window, not round"
  fi
  echo "ok: the sphere is $ratio/1000 as wide as tall ($aspect; $(basename "$shown") as this window shows it: $drawn/1000)"
done

# 5. An explicit --scale is honoured even when the window outgrows the screen.
for aspect in 4:3 square; do
  start_windowed --frames 100000 --scale 4 --aspect $aspect
  geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/ *Geometry: //p')
  xdotool key Escape
  finish_windowed
  want=1280x960
  [ $aspect = square ] && want=1280x800
  [ "$geometry" = $want ] || fail "--scale 4 --aspect $aspect opened a window of $geometry, not $want"
  echo "ok: --scale 4 --aspect $aspect opened a $want window"
done

# 5b. Time stopped is not running time: a window run of 280 frames paced at
# 70 Hz, stopped for 3 s (SIGSTOP, then SIGCONT), reports as running no
# more than the time from its start to its end less the 3 s, and at least
# the 4 s of 280 refreshes (less a frame the stop may take with it). Both
# bounds hold however slowly a busy machine draws: the rate itself is no
# measure, since two runs on a loaded machine were seen to differ by half.
# A stop counted as running time exceeds the first by all of the stop less
# the start-up.
no_window_left
started_at=$(date +%s.%N)
start_windowed --frames 280
sleep 1
kill -STOP "$demo_pid"
sleep 3
kill -CONT "$demo_pid"
finish_windowed || fail "the stopped run failed: $(cat "$work/err")"
ended_at=$(date +%s.%N)
ran=$(tr -d '\r' <"$work/out" | sed -n 's/.*There were: \([0-9.]*\) seconds and 280 frames$/\1/p')
[[ $ran =~ ^[0-9.]+$ ]] || fail "no report from the stopped run: $(tail -n 2 "$work/out")"
took=$(awk -v a="$started_at" -v b="$ended_at" 'BEGIN { printf "%.2f", b - a }')
awk -v r="$ran" -v t="$took" 'BEGIN { exit !(r >= 3.5 && r <= t - 3 + 0.2) }' ||
  fail "stopped for 3 s the window run reported $ran s running in $took s"
echo "ok: stopped 3 s the window run reported $ran s running in $took s"

# 6. Keys typed on the terminal. The demo runs under script, which gives it
# a pseudo-terminal on standard input and types into it what arrives on a
# fifo; after the demo, the same terminal is asked for a line left unread.
mkfifo "$work/typed"
start_in_terminal() {
  local command
  command="$(printf '%q ' "${window_env[@]}" "$demo" "$@") 2>$(printf '%q' "$work/err");"
  command+=' s=$?; echo; echo "status:$s";'
  command+=' if read -r -t 1 rest; then echo "left:[$rest]"; else echo "left:none"; fi'
  script -qefc "$command" /dev/null <"$work/typed" >"$work/out" 2>"$work/err" &
  demo_pid=$!
  exec 4>"$work/typed"
  no_window_left
  # The start key, again until the window shows ('s' is no key of the demo).
  window=
  for _ in $(seq 100); do
    kill -0 "$demo_pid" 2>/dev/null || break  # ended early: its error is shown below
    printf s >&4
    window=$(xdotool search --onlyvisible --name '^Veldo 3D$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.2
  done
  [ -n "$window" ] || { exec 4>&-; kill "$demo_pid" 2>/dev/null; fail "no window appeared in the terminal run: $(cat "$work/err")"; }
}
finish_in_terminal() {
  finish_windowed
  local status=$?
  exec 4>&-
  return $status
}

start_in_terminal --frames $frames --screenshot "$work/terminal-t.png"
sleep 0.2
printf t >&4
sleep 0.2
printf 'junk\n' >&4  # no key of the demo: read in the next frames, or discarded at the end
finish_in_terminal || fail "terminal run with 't' failed: $(cat "$work/out")"
tr -d '\r' <"$work/out" | grep -q '^status:0$' ||
  fail "the terminal run with 't' failed: $(tail -n 4 "$work/out") $(cat "$work/err")"
grep -q '^left:none' "$work/out" || fail "keys typed during the run were left in the terminal: $(grep left: "$work/out")"
cmp -s "$work/terminal-t.png" "$work/headless-t.png" ||
  fail "'t' typed on the terminal did not reach the frame loop"
echo "ok: 't' typed on the terminal reached the frame loop, nothing was left unread"

start_in_terminal --frames 100000
sleep 0.2
printf '\033' >&4
finish_in_terminal || fail "terminal run ended by Esc failed: $(cat "$work/out")"
n=$(frames_reported)
[ -n "$n" ] && [ "$n" -lt 100000 ] || fail "Esc typed on the terminal did not end the run: $(tail -n 3 "$work/out")"
echo "ok: Esc typed on the terminal ended the run after $n frames"
echo "PASS"

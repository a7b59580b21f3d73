#!/usr/bin/env bash
# Runs veldo-view's window for real on a virtual X server (Xvfb): what the X
# server shows is the headless picture of the same settings scaled by the
# window's factor; a key typed into the window changes the fill (and the
# title says so), a mouse drag turns the model, a resized window draws frames
# of its new size, and Esc ends the run with status 0; the title names the up
# axis, keys save screenshots and draw edges, --watch shows a replaced
# model file, and a file dropped on the window is opened.
# Argument: the directory holding veldo-view and the demo's assets.
# Exit 77 (skipped) when no X server can be started here.
set -uo pipefail
bin=$(cd "${1:?usage: view_window_test.sh BIN_DIR}" && pwd) || exit 1
view="$bin/veldo-view"
model="$bin/object2.3ds"

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
# shellcheck source=support/xvfb.sh
. "$(dirname "${BASH_SOURCE[0]}")/support/xvfb.sh"

command -v Xvfb >/dev/null || skip "Xvfb is not installed, so no X server can be started"
command -v xdotool >/dev/null || skip "xdotool is not installed, so no input can be sent"
command -v import >/dev/null || skip "ImageMagick is not installed, so the window cannot be captured"
[ -x "$view" ] || fail "$view not found"

work=$(mktemp -d)
xvfb_pid=
view_pid=
cleanup() {
  [ -n "$view_pid" ] && kill "$view_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb 1280x1024x24

# The libraries behind SDL keep memory to the end of the process; leak
# checking stays on for the headless runs only.
window_env=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0")

# The window that draws: SDL may replace the first window it maps with
# another when it sets up its renderer, so the one to talk to is the one
# whose title the frame loop has written (model | fill | ...). The X server
# closes a finished run's window in its own time, and that window has the
# same title, so only the running process's own windows are searched.
find_window() {
  for _ in $(seq 100); do
    window=$(timeout 5 xdotool search --all --onlyvisible --pid "$view_pid" \
      --name '^veldo-view: .* \| ' 2>/dev/null | tail -n 1)
    [ -n "$window" ] && return 0
    sleep 0.2
  done
  return 1
}

start() {
  "${window_env[@]}" "$view" "$model" "$@" </dev/null >"$work/out" 2>"$work/err" &
  view_pid=$!
  find_window || { cat "$work/err"; fail "no window appeared ($*)"; }
  timeout 20 xdotool windowfocus --sync "$window" 2>/dev/null || true
}

# Waits up to 20 s for a shell condition: what the window shows or is called
# follows events that a loaded machine may take a while to get through.
wait_until() {
  for _ in $(seq 100); do
    eval "$1" && return 0
    sleep 0.2
  done
  return 1
}

# xdotool presses a key of the focused window through the X server's own
# keyboard (XTEST) and releases it by sending the window an event. When the
# run ends on the press, its window is gone before the release, and the X
# server keeps Esc held down: the next run's window would find it pressed
# when it gets the focus and end at once, and a later Esc would only repeat.
# So once the run has ended, Esc is released on the server's keyboard.
finish() {
  xdotool key --window "$window" Escape 2>/dev/null
  for _ in $(seq 300); do
    kill -0 "$view_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$view_pid" 2>/dev/null && fail "Esc did not end the run"
  xdotool keyup Escape
  wait "$view_pid"
  local status=$?
  view_pid=
  [ $status -eq 0 ] || { cat "$work/err"; fail "the window run ended with status $status"; }
}

capture() { import -window "$window" -depth 8 rgb:"$1" || fail "cannot capture the window"; }
title() { xdotool getwindowname "$window"; }

# 1. The window shows the headless picture, scaled by 2.
"$view" "$model" --headless --size 160x100 --fill env --screenshot "$work/ref.png" >/dev/null ||
  fail "the headless run failed"
convert "$work/ref.png" -sample 200% -depth 8 rgb:"$work/expected.rgb"
start --size 160x100 --scale 2 --fill env
wait_until 'capture "$work/window.rgb"; cmp -s "$work/expected.rgb" "$work/window.rgb"' ||
  fail "the window does not show the headless picture scaled by 2"

# 2. A key changes the fill and the title says so; a drag turns the model.
# The title is set after a frame is drawn, so once it names the new fill
# the window shows that fill.
xdotool key --window "$window" f
wait_until '[[ "$(title)" == *"| perspective/8 |"* ]]' ||
  fail "the title does not show the perspective fill: $(title)"
capture "$work/before.rgb"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" 100 100 mousedown 1 mousemove --window "$window" 160 120 \
  mouseup 1
wait_until 'capture "$work/after.rgb"; ! cmp -s "$work/before.rgb" "$work/after.rgb"' ||
  fail "a drag did not change the picture"
finish

# 3. What a model viewer's keys do, seen in the window: the title names the
# up axis; c saves a screenshot named after the model in the current folder;
# e draws the edges in their colour; --watch shows the model again once its
# file has been replaced.
cp "$model" "$work/watched.3ds"
(cd "$work" && exec "${window_env[@]}" "$view" watched.3ds --size 160x100 --scale 2 --watch \
  </dev/null >"$work/out" 2>"$work/err") &
view_pid=$!
find_window || { cat "$work/err"; fail "no window appeared (--watch)"; }
wait_until '[[ "$(title)" == *"| z up |"* ]]' || fail "the title does not name the up axis: $(title)"
xdotool key --window "$window" c
wait_until '[ -s "$work/watched-001.png" ]' || fail "the c key saved no screenshot"
capture "$work/plain.rgb"
xdotool key --window "$window" e
edge_colour() { convert -size 320x200 -depth 8 rgb:"$1" -format %c histogram:info:- |
  grep -qi '#FFD25A'; }
wait_until 'capture "$work/edges.rgb"; edge_colour "$work/edges.rgb"' ||
  fail "the e key drew no edges in their colour"
xdotool key --window "$window" e
cp "$bin/object1.3ds" "$work/next.3ds" && mv "$work/next.3ds" "$work/watched.3ds"
wait_until 'capture "$work/reloaded.rgb"; ! cmp -s "$work/plain.rgb" "$work/reloaded.rgb" &&
  ! edge_colour "$work/reloaded.rgb"' || fail "--watch did not show the replaced model"
# A file dropped on the window (as a file manager drops it) is opened.
if [ -x "$bin/veldo-xdnd-drop" ]; then
  "$bin/veldo-xdnd-drop" "$window" "$model" || fail "the window did not take a dropped file"
  wait_until '[[ "$(title)" == "veldo-view: object2.3ds |"* ]]' ||
    fail "the dropped file was not opened: $(title)"
else
  echo "NOTE: veldo-xdnd-drop was not built (no X11 headers): dropping a file is not checked"
fi
finish

# 4. Frames follow the window's size divided by the scale.
start --scale 2
xdotool windowsize --sync "$window" 400 300
sleep 0.8
finish
grep -q '; 200x150; ' "$work/out" || fail "after resizing to 400x300: $(cat "$work/out")"
echo "veldo-view window: picture, keys, drag, watch, drop, resize and Esc as expected"

#!/usr/bin/env bash
# Runs veldo-demo --terminal in real terminal emulators that draw pictures,
# on a virtual X server (Xvfb), and judges what their windows show as the X
# server holds them:
#   1. xterm as a VT340 (--terminal=sixels: xterm does not announce sixels in
#      TERM), in a terminal wider than 4:3, where the picture keeps clear of
#      the last line;
#   2. kitty (--terminal: kitty announces its pictures itself), on Mesa's
#      software OpenGL.
# The run is stopped (SIGSTOP) while it draws, the window captured, and
# veldo-picture-check finds the picture in it and compares it with the
# frames that the same run dumped: its shape and place, and its pixels.
# Argument: the directory holding veldo-demo, veldo-picture-check and the assets.
# Exit 77 (skipped) when no X server can be started here or neither
# emulator is installed; an emulator that is missing or cannot open a
# window here is skipped, saying so.
set -uo pipefail
bin=$(cd "${1:?usage: terminal_pictures_test.sh BIN_DIR}" && pwd) || exit 1
demo="$bin/veldo-demo"
check="$bin/veldo-picture-check"

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
# shellcheck source=support/xvfb.sh
. "$(dirname "${BASH_SOURCE[0]}")/support/xvfb.sh"

command -v Xvfb >/dev/null || skip "Xvfb is not installed, so no X server can be started"
command -v xdotool >/dev/null || skip "xdotool is not installed, so no window can be found"
command -v import >/dev/null || skip "ImageMagick is not installed, so no window can be captured"
command -v xterm >/dev/null || command -v kitty >/dev/null ||
  skip "neither xterm nor kitty is installed"
[ -x "$demo" ] || fail "$demo not found"
[ -x "$check" ] || fail "$check not found"

work=$(mktemp -d)
xvfb_pid=
term_pid=
demo_pid=
cleanup() {
  [ -n "$demo_pid" ] && kill -CONT "$demo_pid" 2>/dev/null && kill "$demo_pid" 2>/dev/null
  [ -n "$term_pid" ] && kill "$term_pid" 2>/dev/null && wait "$term_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb 1400x800x24
cd "$bin" || fail "cannot enter $bin"

# The terminals' background is not black, so that the picture's black shows
# where it lies.
background='#3050a0'
ran=0

# Runs the demo with the given options in the terminal started by the
# command in the array term_cmd (titled $title, COLS x ROWS cells), stops it
# once it has drawn 20 frames, captures the window and checks it. Returns 2
# when the terminal opens no window here.
judge() {
  local name=$1 cols=$2 rows=$3
  shift 3
  rm -rf "$work/frames" "$work/pid" && mkdir "$work/frames"
  # The shell in the terminal becomes the demo, so its pid is the demo's.
  "${term_cmd[@]}" bash -c "echo \$\$ >'$work/pid'; exec '$demo' $* --frames 100000 \
    --dump-frames '$work/frames' </dev/null 2>'$work/err'" >"$work/term.log" 2>&1 &
  term_pid=$!
  local frames=0
  for _ in $(seq 200); do
    frames=$(find "$work/frames" -name 'frame-*.png' | wc -l)
    [ "$frames" -ge 20 ] && break
    kill -0 "$term_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$frames" -lt 20 ]; then
    [ -s "$work/pid" ] || { wait "$term_pid"; term_pid=; return 2; }
    fail "$name: the demo drew $frames frames: $(cat "$work/err") $(tail -n 3 "$work/term.log")"
  fi
  demo_pid=$(cat "$work/pid")
  kill -STOP "$demo_pid"
  local window
  window=$(xdotool search --name "^$title\$" | head -n 1)
  [ -n "$window" ] || fail "$name: no window titled $title"
  # The picture on show is one of the last frames dumped (the stop may come
  # between a frame's dump and its picture, or in the middle of a picture).
  # What was written before the stop reaches the window in the terminal's
  # own time: a loaded machine gets a second look.
  mapfile -t last < <(find "$work/frames" -name 'frame-*.png' | sort | tail -n 10)
  local shown=1
  for pause in 0.5 2; do
    sleep $pause
    import -window "$window" "$work/$name.png" || fail "$name: cannot capture the window"
    "$check" "$work/$name.png" "$cols" "$rows" "${last[@]}" && shown=0 && break
  done
  [ $shown -eq 0 ] || fail "$name does not show the demo's picture as it should (above)"
  kill -CONT "$demo_pid"
  kill "$demo_pid"
  demo_pid=
  wait "$term_pid"
  term_pid=
  ran=$((ran + 1))
}

# 1. xterm, sixels, 150 x 40 cells (8 x 17 pixels each with a 10 point font).
if command -v xterm >/dev/null; then
  title="veldo-xterm"
  term_cmd=(xterm -ti vt340 -fa monospace -fs 10 -geometry 150x40+0+0 -bg "$background"
    -fg white -title "$title" -e)
  judge xterm-sixels 150 40 --terminal=sixels
  status=$?
  [ $status -eq 2 ] && echo "SKIPPED: xterm opens no window here: $(tail -n 1 "$work/term.log")"
  [ $status -eq 0 ] && echo "ok: xterm shows the sixel picture"
else
  echo "SKIPPED: xterm is not installed"
fi

# 2. kitty, 100 x 40 cells; its settings and cache kept out of the home folder.
if command -v kitty >/dev/null; then
  title="veldo-kitty"
  term_cmd=(env LIBGL_ALWAYS_SOFTWARE=1 KITTY_CONFIG_DIRECTORY="$work" XDG_CACHE_HOME="$work/cache"
    kitty --config NONE -o font_size=10 -o remember_window_size=no -o initial_window_width=100c
    -o initial_window_height=40c -o window_padding_width=0 -o background="$background"
    --title "$title")
  judge kitty 100 40 --terminal
  status=$?
  [ $status -eq 2 ] && echo "SKIPPED: kitty opens no window here: $(tail -n 1 "$work/term.log")"
  [ $status -eq 0 ] && echo "ok: kitty shows the kitty picture"
else
  echo "SKIPPED: kitty is not installed"
fi

[ $ran -gt 0 ] || skip "no terminal emulator could show a picture here"
echo PASS

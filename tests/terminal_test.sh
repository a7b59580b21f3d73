#!/usr/bin/env bash
# Runs veldo-demo --terminal for real in a tmux pane (tmux gives it a
# terminal, also where there is none) and judges what the pane shows:
#   1. after --frames 60 the pane's cells show the scene: many colours, and
#      where the meshes are, the colours of the headless screenshot of frame
#      60 as the terminal layer maps it (veldo-pane-check states the tolerance);
#   2. arrow keys do not end the run, Esc does; while it runs the terminal is
#      raw in its alternate screen with the cursor hidden, afterwards it is
#      back as it was (stty -a), with the report on the normal screen;
#   3. a material key typed into the pane ('t') reaches the frame loop: the
#      last picture is the one of 't' scripted, not the one without it; and
#      the picture follows the pane when it grows.
# For 1 and 3 tmux keeps the program out of the alternate screen, so that its
# last picture stays in the pane after it ends.
# Argument: the directory holding veldo-demo, veldo-pane-check and the assets.
# Exit 77 (skipped) when tmux is not installed.
set -uo pipefail
bin=$(cd "${1:?usage: terminal_test.sh BIN_DIR}" && pwd) || exit 1
demo="$bin/veldo-demo"
check="$bin/veldo-pane-check"

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

command -v tmux >/dev/null || skip "tmux is not installed, so no terminal can be had"
[ -x "$demo" ] || fail "$demo not found"
[ -x "$check" ] || fail "$check not found"

work=$(mktemp -d)
# A tmux server of its own for each pane.
panes=0
tm=(tmux -S "$work/tmux0.sock" -f /dev/null)
cleanup() {
  for s in "$work"/tmux*.sock; do [ -S "$s" ] && tmux -S "$s" kill-server 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$bin" || fail "cannot enter $bin"

# Starts a pane of COLS x ROWS cells that runs the demo with the given
# options, under TERM=tmux-256color plus the variables in $pane_env.
# The pane stays after the demo ends; its status goes to $work/status.
# With alt=off the program is kept out of the alternate screen.
start_pane() {
  local cols=$1 rows=$2 alt=$3
  shift 3
  "${tm[@]}" kill-server 2>/dev/null
  panes=$((panes + 1))
  tm=(tmux -S "$work/tmux$panes.sock" -f /dev/null)
  rm -f "$work/status"
  "${tm[@]}" new-session -d -x "$cols" -y "$rows" \
    "export TERM=tmux-256color $pane_env; stty -a >'$work/stty-before';
     '$demo' $* 2>'$work/err'; echo \$? >'$work/status'; stty -a >'$work/stty-after'; sleep 600" ||
    fail "tmux cannot start a session"
  [ "$alt" = off ] && "${tm[@]}" set-window-option alternate-screen off >/dev/null
}

pane() { "${tm[@]}" display-message -p "#{$1}"; }

# Waits up to 20 s for a shell condition.
# (Output checked with grep -q is taken whole first, as in <<<"$(...)": grep
# leaving a pipe early can kill the writer, and pipefail reads that as failure.)
wait_until() {
  for _ in $(seq 400); do
    eval "$1" && return 0
    sleep 0.05
  done
  return 1
}

# The start key, once asked for; then until the picture runs (cursor hidden).
begin() {
  wait_until '"${tm[@]}" capture-pane -p | grep -q "Hit any key to begin"' ||
    fail "no start prompt: $("${tm[@]}" capture-pane -p | tail -n 3) $(cat "$work/err")"
  "${tm[@]}" send-keys x
  # A short run may be over before the first look.
  wait_until '[ "$(pane cursor_flag)" = 0 ] || [ -s "$work/status" ]' ||
    fail "the cursor was not hidden: $(cat "$work/err")"
}

finish() {
  wait_until '[ -s "$work/status" ]' || fail "the demo did not end"
  [ "$(cat "$work/status")" = 0 ] || fail "the demo ended with status $(cat "$work/status"): $(cat "$work/err")"
}

capture() { "${tm[@]}" capture-pane -e -p -S -200 >"$1"; }

# 1. The scene after 60 frames, in 24-bit colour.
"$demo" --headless --frames 60 --screenshot "$work/shot60.png" </dev/null >/dev/null ||
  fail "headless run failed"
pane_env="COLORTERM=truecolor"
start_pane 160 50 off --terminal --frames 60
begin
finish
capture "$work/pane1"
"$check" "$work/shot60.png" "$work/pane1" 160 50 truecolor "$work/pane1.ppm" ||
  fail "the pane does not show frame 60 (see $work/pane1.ppm)"
echo "ok: the pane shows frame 60"

# 2. Arrow keys are not Esc; Esc ends the run; the terminal is restored.
pane_env=
start_pane 80 25 on --terminal --frames 100000
begin
[ "$(pane alternate_on)" = 1 ] || fail "the demo does not draw in the alternate screen"
grep -qw -- -icanon <<<"$(stty -a -F "$(pane pane_tty)")" || fail "the terminal is not raw while the demo runs"
"${tm[@]}" send-keys Up Down Left Right
sleep 0.3
[ -s "$work/status" ] && fail "arrow keys ended the run"
"${tm[@]}" send-keys Escape
finish
frames=$("${tm[@]}" capture-pane -p | sed -n 's/.*There were: [0-9]*\.[0-9] seconds and \([0-9]*\) frames$/\1/p')
[ -n "$frames" ] && [ "$frames" -lt 100000 ] ||
  fail "no report after Esc on the normal screen: $("${tm[@]}" capture-pane -p | tail -n 4)"
grep -q "^Hit any key to begin$" <<<"$("${tm[@]}" capture-pane -p)" ||
  fail "the start text is not back on the screen after the run"
[ "$(pane alternate_on)" = 0 ] || fail "the alternate screen is still on"
[ "$(pane cursor_flag)" = 1 ] || fail "the cursor is still hidden"
cmp -s "$work/stty-before" "$work/stty-after" ||
  fail "the terminal modes differ after the run: $(diff "$work/stty-before" "$work/stty-after")"
echo "ok: arrows ignored, Esc ended the run after $frames frames, terminal restored"

# 3. 't' typed into the pane reaches the frame loop. Each frame's picture
# depends only on the frame number and the materials, so with 't' read in
# any frame before the last the last picture is that of 't' scripted.
"$demo" --headless --frames 120 --screenshot "$work/plain.png" </dev/null >/dev/null &&
  "$demo" --headless --frames 120 --keys 2:t --screenshot "$work/t.png" </dev/null >/dev/null ||
  fail "headless runs failed"
# Meanwhile the pane grows from 80 x 25 to 128 x 40 cells, and the picture
# with it.
pane_env=
start_pane 80 25 off --terminal --frames 120
begin
"${tm[@]}" send-keys t
"${tm[@]}" resize-window -x 128 -y 40 || fail "tmux cannot resize the pane"
finish
capture "$work/pane3"
"$check" "$work/t.png" "$work/pane3" 128 40 indexed240 ||
  fail "'t' typed into the pane did not reach the frame loop"
"$check" "$work/plain.png" "$work/pane3" 128 40 indexed240 &&
  fail "the pane after 't' shows the picture without it"
echo "ok: 't' typed into the pane changed the picture, which followed the pane's new size"

# 4. A terminal that cannot place the cursor: TERM=dumb, TERM unset. The run
# is refused with one line and status 2, and not one escape sequence reaches
# the terminal (everything the program writes, through tmux pipe-pane).
refused() {  # SHELL-SETUP WHAT
  "${tm[@]}" kill-server 2>/dev/null
  panes=$((panes + 1))
  tm=(tmux -S "$work/tmux$panes.sock" -f /dev/null)
  rm -f "$work/status" "$work/go" "$work/bytes"
  "${tm[@]}" new-session -d -x 80 -y 25 \
    "until [ -e '$work/go' ]; do sleep 0.05; done; $1; '$demo' --terminal --frames 20 </dev/null;
     echo \$? >'$work/status'; sleep 600" || fail "tmux cannot start a session"
  "${tm[@]}" pipe-pane -o "cat >'$work/bytes'"
  touch "$work/go"
  wait_until '[ -s "$work/status" ]' || fail "$2: the demo did not end"
  sleep 0.2
  [ "$(cat "$work/status")" = 2 ] || fail "$2: status $(cat "$work/status"), not 2"
  lines=$(tr -d '\r' <"$work/bytes" | grep -c .)
  [ "$lines" = 1 ] || fail "$2: $lines lines, not one: $(cat -v "$work/bytes")"
  grep -q "TERM=xterm-256color" "$work/bytes" || fail "$2: the line names no setting that works: $(cat "$work/bytes")"
  grep -q $'\x1b' "$work/bytes" && fail "$2: escape sequences sent: $(cat -v "$work/bytes")"
  echo "ok: $2 refused with status 2 and one line: $(tr -d '\r' <"$work/bytes")"
}
refused "export TERM=dumb" "TERM=dumb"
refused "unset TERM" "TERM unset"

# 5. A vt100 (cursor addressing, no colours): plain characters, without a
# colour, an alternate screen or a hidden cursor, none of which it has.
"${tm[@]}" kill-server 2>/dev/null
panes=$((panes + 1))
tm=(tmux -S "$work/tmux$panes.sock" -f /dev/null)
rm -f "$work/status" "$work/go" "$work/bytes"
"${tm[@]}" new-session -d -x 80 -y 25 \
  "until [ -e '$work/go' ]; do sleep 0.05; done; export TERM=vt100; echo x | '$demo' --terminal --frames 30;
   echo \$? >'$work/status'; sleep 600" || fail "tmux cannot start a session"
"${tm[@]}" pipe-pane -o "cat >'$work/bytes'"
touch "$work/go"
wait_until '[ -s "$work/status" ]' || fail "TERM=vt100: the demo did not end"
sleep 0.2
[ "$(cat "$work/status")" = 0 ] || fail "TERM=vt100: status $(cat "$work/status")"
grep -aqE $'\x1b\\[[0-9;]*[34][0-9;]*m|\\[\\?1049|\\[\\?25l' "$work/bytes" &&
  fail "TERM=vt100 was sent colours, the alternate screen or a hidden cursor"
[ "$(grep -ac $'\x1b\\[[0-9]*;[0-9]*H' "$work/bytes")" -gt 0 ] || fail "TERM=vt100: nothing was drawn"
echo "ok: TERM=vt100 drawn in plain characters, $(wc -c <"$work/bytes") bytes"

# An interactive shell in a pane, as a person has it: job control, a prompt.
shell_pane() {
  "${tm[@]}" kill-server 2>/dev/null
  panes=$((panes + 1))
  tm=(tmux -S "$work/tmux$panes.sock" -f /dev/null)
  "${tm[@]}" new-session -d -x 100 -y 30 "cd '$bin'; PS1='PROMPT\$ ' TERM=tmux-256color bash --norc --noprofile -i" ||
    fail "tmux cannot start a session"
  wait_until '"${tm[@]}" capture-pane -p | grep -q "^PROMPT\\$"' || fail "no shell prompt"
}

# 6. Ctrl-C at the start prompt ends the line, so that what the shell writes
# next starts a line of its own. (bash and dash end it too, zsh and fish do
# not; a shell that does nothing of the kind is the test.)
"${tm[@]}" kill-server 2>/dev/null
panes=$((panes + 1))
tm=(tmux -S "$work/tmux$panes.sock" -f /dev/null)
"${tm[@]}" new-session -d -x 100 -y 30 \
  "cd '$bin'; trap : INT; TERM=tmux-256color ./veldo-demo --terminal; echo AFTER; sleep 600" ||
  fail "tmux cannot start a session"
wait_until '"${tm[@]}" capture-pane -p | grep -q "Hit any key to begin"' || fail "no start prompt"
"${tm[@]}" send-keys C-c
wait_until '"${tm[@]}" capture-pane -p | grep -q "AFTER"' || fail "the demo did not end on Ctrl-C"
grep -q '^AFTER$' <<<"$("${tm[@]}" capture-pane -p)" ||
  fail "after Ctrl-C the next output is not on a line of its own: $("${tm[@]}" capture-pane -p | grep AFTER)"
echo "ok: Ctrl-C at the start prompt ended the line"

# 7. Time stopped is not running time: a run of 280 frames paced at 70 Hz,
# stopped with Ctrl-Z for 3 s and taken up again with fg, reports as running
# no more than the time from its command to its report less the 3 s, and at
# least the 4 s of 280 refreshes (less a frame the stop may take with it).
# Both bounds hold however slowly a busy machine draws: the rate itself is
# no measure, since two runs on a loaded machine were seen to differ by
# half. A stop counted as running time exceeds the first by all of the stop
# less the start-up.
shell_pane
started_at=$(date +%s.%N)
"${tm[@]}" send-keys "echo x | ./veldo-demo --terminal --frames 280 >/dev/tty" Enter
wait_until '[ "$(pane cursor_flag)" = 0 ]' || fail "the run did not start"
sleep 1
"${tm[@]}" send-keys C-z
wait_until '"${tm[@]}" capture-pane -p | grep -q "Stopped"' ||
  fail "Ctrl-Z did not stop the run: $("${tm[@]}" capture-pane -p | grep -v '^$' | tail -n 3)"
sleep 3
"${tm[@]}" send-keys "fg" Enter
wait_until '"${tm[@]}" capture-pane -p | grep -q " fps$"' || wait_until '"${tm[@]}" capture-pane -p | grep -q " fps$"' ||
  fail "no report: $("${tm[@]}" capture-pane -p | grep -v '^$' | tail -n 3)"
ended_at=$(date +%s.%N)
ran=$("${tm[@]}" capture-pane -p | sed -n 's/.*There were: \([0-9.]*\) seconds and 280 frames$/\1/p' | tail -n 1)
[[ $ran =~ ^[0-9.]+$ ]] || fail "no report from the stopped run: $("${tm[@]}" capture-pane -p | grep -v '^$' | tail -n 3)"
took=$(awk -v a="$started_at" -v b="$ended_at" 'BEGIN { printf "%.2f", b - a }')
awk -v r="$ran" -v t="$took" 'BEGIN { exit !(r >= 3.5 && r <= t - 3 + 0.2) }' ||
  fail "stopped for 3 s the run reported $ran s running in $took s"
echo "ok: stopped 3 s the run reported $ran s running in $took s"
echo PASS

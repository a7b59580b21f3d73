#!/usr/bin/env bash
# Measures veldo-demo --terminal=symbols in tmux panes of 80 x 25 and 200 x 60
# cells, in 24-bit colour and in 240 pens: the frame rate the report gives,
# paced to 70 Hz and with --no-vsync, and the bytes sent per frame (all of the
# program's output while it runs, through tmux pipe-pane, over the frames).
# Argument: the directory holding veldo-demo and its assets (default:
# build/demo/bin, which ./demo.sh builds). FRAMES (default 600) per run.
set -euo pipefail
bin=$(cd "${1:-$(dirname "$0")/../build/demo/bin}" && pwd)
frames=${FRAMES:-600}
work=$(mktemp -d)
trap 'for s in "$work"/*.sock; do tmux -S "$s" kill-server 2>/dev/null || true; done; rm -rf "$work"' EXIT
n=0
printf '%-8s %-10s %-9s %8s %12s\n' cells colours pacing fps bytes/frame
for size in 80x25 200x60; do
  for colours in truecolor 240; do
    for pacing in 70Hz no-vsync; do
      n=$((n + 1))
      tm=(tmux -S "$work/$n.sock" -f /dev/null)
      env="TERM=tmux-256color"
      [ "$colours" = truecolor ] && env="$env COLORTERM=truecolor"
      opt=
      [ "$pacing" = no-vsync ] && opt=--no-vsync
      "${tm[@]}" new-session -d -x "${size%x*}" -y "${size#*x}" \
        "cd '$bin' && export $env && ./veldo-demo --terminal=symbols $opt --frames $frames >/dev/tty; echo done >'$work/done'; sleep 600"
      until "${tm[@]}" capture-pane -p | grep -q 'Hit any key'; do sleep 0.05; done
      "${tm[@]}" pipe-pane -o "cat >'$work/out'"
      "${tm[@]}" send-keys x
      rm -f "$work/done"
      until [ -s "$work/done" ]; do sleep 0.1; done
      sleep 0.2
      fps=$("${tm[@]}" capture-pane -p | sed -n 's/^\([0-9.]*\) fps$/\1/p')
      bytes=$(wc -c <"$work/out")
      printf '%-8s %-10s %-9s %8s %12d\n' "$size" "$colours" "$pacing" "$fps" $((bytes / frames))
      "${tm[@]}" kill-server
    done
  done
done

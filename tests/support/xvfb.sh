# Sourced by the shell tests that need an X server.
#
# start_xvfb WxHxD starts Xvfb on a free display with one screen of that
# size and exports DISPLAY. It needs $work (the test's scratch folder) and
# the test's skip function, and sets xvfb_pid for the test's cleanup to stop.
# Xvfb picks the display itself and writes its number to fd 3. Without
# -noreset the server resets whenever its last client leaves, and a program
# connecting just then is refused.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/display" ] || skip "Xvfb could not be started: $(tail -n 1 "$work/xvfb.log")"
  DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY
}

#!/usr/bin/env bash
# veldo-demo from the command line, headless: the exact start-up text and
# report, the errors of a bad command line and of a missing mesh, and
# pictures that are the same on every run.
# Argument: the directory holding veldo-demo and its assets.
set -uo pipefail
bin=$(cd "${1:?usage: demo_cli_test.sh BIN_DIR}" && pwd) || exit 1
src=$(cd "$(dirname "$0")/.." && pwd)
demo="$bin/veldo-demo"
[ -x "$demo" ] || { echo "FAIL: $demo not found"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cd "$bin" || exit 1

# The library's two text constants, as the source states them.
constant() { sed -n "s/.*$1\[\] *=.*\"\(.*\)\";.*/\1/p; /$1\[\] *=\$/{n;s/^ *\"\(.*\)\";/\1/p}" "$src/lib/version.h"; }
version=$(constant versionString)
notice=$(constant noticeString)
[ -n "$version" ] && [ -n "$notice" ] || fail "cannot read the text constants from lib/version.h"

# 1. Three frames, no terminal: banner, the scene's lines, the key help, the
# prompt, and the report on the prompt's line.
"$demo" --headless --frames 3 </dev/null >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 0 ] || fail "--headless --frames 3 ended with status $status: $(cat "$work/err")"
[ -s "$work/err" ] && fail "unexpected standard error: $(cat "$work/err")"
{
  printf '%s\n%s\n\n' "$version" "$notice"
  printf 'Object 1:: Points: N, Faces: N\nObject 2:: Points: N, Faces: N\n'
  printf 'Keys: \n  t : toggles texturemapping of arrowhead & sphere (default on)\n  e : toggles envmapping of arrowhead (default off)\n  z : toggles zbuffering (default on)\n  1 : cycles shading mode of arrowhead (default gouraud)\n  2 : cycles shading mode of sphere (default none)\n  c : toggles framebuffer erasing (default on)\n  -,+: zoom in,out\n  l : toggle translucent sphere (default on)\n\n'
  printf 'Hit any key to beginThere were: N.N seconds and 3 frames\nN.N fps\n'
} >"$work/expected"
# Counts and times vary with the meshes and the machine; everything else is exact.
sed -E 's/^(Object [12]:: Points: )[0-9]+, Faces: [0-9]+$/\1N, Faces: N/;
        s/(There were: )[0-9]+\.[0-9]( seconds)/\1N.N\2/; s/^[0-9]+\.[0-9] fps$/N.N fps/' \
  "$work/out" >"$work/normalised"
cmp -s "$work/expected" "$work/normalised" ||
  fail "start-up text or report differs:$(diff "$work/expected" "$work/normalised")"
grep -qE '^Object 1:: Points: [1-9][0-9]*, Faces: [1-9][0-9]*$' "$work/out" ||
  fail "object 1 has no points or faces"

# 2. A missing mesh: nothing on standard output, status 1, and standard
# error names the file and the directory it was looked for in.
mkdir "$work/empty"
(cd "$work/empty" && "$demo" --headless --frames 3 </dev/null >"$work/out" 2>"$work/err")
status=$?
[ $status -eq 1 ] || fail "a missing mesh gave status $status"
[ -s "$work/out" ] && fail "a missing mesh printed on standard output: $(cat "$work/out")"
grep -q "object1.3ds" "$work/err" && grep -qF "$work/empty" "$work/err" ||
  fail "the error does not name the file and directory: $(cat "$work/err")"
cp object1.3ds "$work/empty/"
(cd "$work/empty" && "$demo" --headless --frames 3 </dev/null >"$work/out" 2>"$work/err")
[ $? -eq 1 ] && grep -q "object2.3ds" "$work/err" || fail "missing object2.3ds: $(cat "$work/err")"
# A mesh that is there but unreadable: the reader's reason follows the names.
# A bad texture is not fatal, but is said; the program's own text is unchanged.
printf '\115\115\006\000\000\000' >"$work/empty/object2.3ds"  # a main chunk of 6 bytes
(cd "$work/empty" && "$demo" --headless --frames 3 </dev/null >"$work/out" 2>"$work/err")
[ $? -eq 1 ] && grep -qF "cannot read the mesh object2.3ds in $work/empty: no triangle mesh" "$work/err" ||
  fail "an unreadable mesh: $(cat "$work/err")"
cp object2.3ds texture2.pcx "$work/empty/"
head -c 100 texture1.pcx >"$work/empty/texture1.pcx"
(cd "$work/empty" && "$demo" --headless --frames 3 </dev/null >"$work/out" 2>"$work/err")
[ $? -eq 0 ] && [ "$(wc -l <"$work/err")" -eq 1 ] &&
  grep -qF "cannot read the texture texture1.pcx in $work/empty: file ends inside the 128-byte header" "$work/err" ||
  fail "an unreadable texture: $(cat "$work/err")"
sed -E 's/^(Object [12]:: Points: )[0-9]+, Faces: [0-9]+$/\1N, Faces: N/;
        s/(There were: )[0-9]+\.[0-9]( seconds)/\1N.N\2/; s/^[0-9]+\.[0-9] fps$/N.N fps/' \
  "$work/out" | cmp -s "$work/expected" - || fail "an unreadable texture changed the standard output"

# 3. Bad command lines: one line on standard error, status 2, nothing else.
while IFS= read -r args; do
  eval "set -- $args"
  "$demo" "$@" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 2 ] || fail "'$args' gave status $status"
  [ -s "$work/out" ] && fail "'$args' printed on standard output"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "'$args' did not give one line of error: $(cat "$work/err")"
done <<'CASES'
--bogus
--headless --frames 0
--headless --frames 3 --keys 3:tt
--headless --keys 3:t
--frames 3 --scale 0
--headless --frames 3 --data=
--headless --frames 3 --screenshot /nonexistent-dir/shot.png
--headless --frames 3 --dump-frames /dev/null/frames
--terminal --frames 3
--terminal=ascii
--headless --frames 3 --gif-every 2
CASES

# 4. No display for the window: one line naming the way out, status 1,
# before anything is printed.
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$demo" --frames 3 </dev/null \
  >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 1 ] || fail "without a display the window layer gave status $status"
[ -s "$work/out" ] && fail "without a display something was printed: $(cat "$work/out")"
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q -- "--headless" "$work/err" ||
  fail "without a display the error is not one line naming --headless: $(cat "$work/err")"

# 5. --help lists every option.
"$demo" --help >"$work/out" 2>&1 || fail "--help failed"
for opt in --headless --terminal --frames --keys --screenshot --dump-frames --scale --data --no-vsync --help; do
  grep -q -- "$opt" "$work/out" || fail "--help does not mention $opt"
done

# 6. Through every material and view key, the same frames every time.
keys=5:t,10:e,15:1,20:1,25:2,30:2,35:l,40:z,45:c,50:c,55:-,60:+,65:e,70:t,75:1,80:l,85:z
for run in 1 2; do
  "$demo" --headless --frames 90 --keys "$keys" --dump-frames "$work/frames$run" \
    --screenshot "$work/shot$run.png" </dev/null >/dev/null 2>"$work/err" ||
    fail "scripted run $run failed: $(cat "$work/err")"
done
[ "$(ls "$work/frames1" | wc -l)" -eq 90 ] || fail "--dump-frames did not write 90 frames"
[ -f "$work/frames1/frame-0001.png" ] && [ -f "$work/frames1/frame-0090.png" ] ||
  fail "frame files are not named frame-0001.png .. frame-0090.png"
diff -r "$work/frames1" "$work/frames2" >/dev/null || fail "two scripted runs gave different frames"
cmp -s "$work/shot1.png" "$work/shot2.png" || fail "two scripted runs gave different screenshots"
cmp -s "$work/shot1.png" "$work/frames1/frame-0090.png" || fail "the screenshot is not the last frame"

# 7. The pictures stay the 320 x 200 frame and record its pixel shape: 6 : 5
# (each pixel 1.2 times taller than wide) in a PNG's pHYs and 38 in the GIF
# screen's aspect byte ((38 + 15) / 64 wide per tall) by default; nothing
# with --aspect square, whose pixels are the same.
phys() { od -An -tx1 -v "$1" | tr -d ' \n' | grep -o '70485973.\{18\}' | head -n 1; }
gif_aspect() { od -An -tu1 -j12 -N1 "$1" | tr -d ' '; }
for aspect in 4:3 square; do
  "$demo" --headless --frames 3 --aspect $aspect --screenshot "$work/$aspect.png" --gif "$work/$aspect.gif" \
    </dev/null >/dev/null 2>"$work/err" || fail "--aspect $aspect: $(cat "$work/err")"
done
[ "$(phys "$work/4:3.png")" = 70485973000000060000000500 ] ||
  fail "the screenshot's pHYs is '$(phys "$work/4:3.png")', not 6 : 5 of no unit"
[ -z "$(phys "$work/square.png")" ] || fail "--aspect square wrote a pHYs"
[ "$(gif_aspect "$work/4:3.gif")" = 38 ] || fail "the GIF's aspect byte is $(gif_aspect "$work/4:3.gif"), not 38"
[ "$(gif_aspect "$work/square.gif")" = 0 ] || fail "--aspect square gave the GIF aspect byte $(gif_aspect "$work/square.gif")"
"$demo" --headless --frames 3 --aspect wide </dev/null >/dev/null 2>"$work/err"
[ $? -eq 2 ] && grep -qF "needs 4:3 or square" "$work/err" || fail "--aspect wide: $(cat "$work/err")"

[ $failures -eq 0 ] || exit 1
echo PASS

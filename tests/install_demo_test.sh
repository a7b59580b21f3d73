#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed demo
# headless from an empty folder: it finds the package's own meshes and
# textures beside it, also after the prefix has been moved; the current
# folder comes first, --data names a folder outright, and without any data
# the error names every place tried. The installed viewer finds the sky map
# for its environment fills the same way, and veldo-make-assets takes one
# folder, the current one by default.
# Argument: the directory holding the build's programs.
set -uo pipefail
bin=$(cd "${1:?usage: install_demo_test.sh BIN_DIR}" && pwd) || exit 1
build=$(dirname "$bin")
fail() { echo "FAIL: $*"; exit 1; }
[ -x "$bin/veldo-demo" ] || { echo "skipped: the demo is not built"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
for f in object1.3ds object2.3ds texture1.pcx texture2.pcx; do
  test -f "$prefix/share/veldo/$f" || fail "share/veldo/$f is not installed"
done
test -x "$prefix/bin/veldo-make-assets" || fail "veldo-make-assets is not installed"

mkdir "$tmp/empty"
cd "$tmp/empty" || fail "cannot enter $tmp/empty"
run_demo() { "$1/bin/veldo-demo" --headless --frames 3 "${@:2}" </dev/null >"$tmp/out" 2>"$tmp/err"; }
run_demo "$prefix" --screenshot "$tmp/installed.png" ||
  fail "the installed demo did not run from an empty folder: $(cat "$tmp/err")"
(cd "$bin" && ./veldo-demo --headless --frames 3 --screenshot "$tmp/built.png" </dev/null >/dev/null)
cmp -s "$tmp/installed.png" "$tmp/built.png" || fail "the installed demo drew another picture than the build's"
[ -z "$(ls -A "$tmp/empty")" ] || fail "the run left files in the current folder"

# The installed viewer's environment fill draws the package's sky map, as
# the build's viewer does, and says nothing about a missing one.
model=$bin/object2.3ds
run_view() {
  "$1/bin/veldo-view" "$model" --headless --frames 2 --fill env --screenshot "$2" \
    </dev/null >"$tmp/out" 2>"$tmp/err"
}
view=false
if [ -x "$prefix/bin/veldo-view" ]; then
  view=true
  "$bin/veldo-view" "$model" --headless --frames 2 --fill env --screenshot "$tmp/view-built.png" \
    </dev/null >/dev/null 2>&1 || fail "the build's viewer did not run"
  check_view() {  # PREFIX WHAT
    run_view "$1" "$tmp/view.png" || fail "the viewer $2 did not run: $(cat "$tmp/err")"
    [ -s "$tmp/err" ] && fail "the viewer $2 warned: $(cat "$tmp/err")"
    cmp -s "$tmp/view.png" "$tmp/view-built.png" || fail "the viewer $2 drew another picture"
    rm -f "$tmp/view.png"
  }
  check_view "$prefix" "installed"
fi

# A moved prefix still finds its data.
mv "$prefix" "$tmp/moved"
run_demo "$tmp/moved" || fail "the demo of a moved prefix did not run: $(cat "$tmp/err")"
if $view; then
  check_view "$tmp/moved" "of a moved prefix"
  # A model that cannot be opened gives that error alone; a missing sky map
  # is said only when the model is drawn in an environment fill.
  "$tmp/moved/bin/veldo-view" "$tmp/none.3ds" --headless --frames 1 --fill env 2>"$tmp/err" &&
    fail "the viewer opened a missing model"
  [ "$(wc -l <"$tmp/err")" -eq 1 ] && grep -q "cannot open" "$tmp/err" ||
    fail "a missing model: $(cat "$tmp/err")"
  mv "$tmp/moved/share/veldo/texture2.pcx" "$tmp/sky.pcx"
  run_view "$tmp/moved" "$tmp/view.png" && grep -q "sky map texture2.pcx" "$tmp/err" ||
    fail "no word of the missing sky map: $(cat "$tmp/err")"
  "$tmp/moved/bin/veldo-view" "$model" --headless --frames 1 </dev/null >/dev/null 2>"$tmp/err" &&
    [ ! -s "$tmp/err" ] || fail "a solid fill warned of the sky map: $(cat "$tmp/err")"
  mv "$tmp/sky.pcx" "$tmp/moved/share/veldo/texture2.pcx"
fi

# veldo-make-assets: --help writes nothing; a bad command line is status 2.
mkdir "$tmp/assets" && cd "$tmp/assets" || fail "cannot enter $tmp/assets"
make_assets="$tmp/moved/bin/veldo-make-assets"
"$make_assets" --help >"$tmp/out" 2>&1 || fail "veldo-make-assets --help failed"
grep -q "^usage: veldo-make-assets \[FOLDER\]" "$tmp/out" || fail "--help: $(cat "$tmp/out")"
[ -z "$(ls -A)" ] || fail "veldo-make-assets --help wrote $(ls -A)"
for args in "-x" "--data d" "d e"; do
  # shellcheck disable=SC2086  # the words are the arguments
  "$make_assets" $args >"$tmp/out" 2>"$tmp/err"
  status=$?
  [ $status -eq 2 ] || fail "veldo-make-assets $args: status $status"
  [ "$(wc -l <"$tmp/err")" -eq 1 ] && [ ! -s "$tmp/out" ] || fail "veldo-make-assets $args: $(cat "$tmp/err")"
  [ -z "$(ls -A)" ] || fail "veldo-make-assets $args wrote $(ls -A)"
done
"$make_assets" >/dev/null || fail "veldo-make-assets without a folder failed"
[ "$(ls | tr '\n' ' ')" = "object1.3ds object2.3ds texture1.pcx texture2.pcx " ] ||
  fail "veldo-make-assets without a folder wrote: $(ls -A)"
cd "$tmp/empty" || fail "cannot enter $tmp/empty"

# The current folder comes first: a bad arrowhead there is the one read.
printf 'not a mesh' >"$tmp/empty/object1.3ds"
run_demo "$tmp/moved" && fail "object1.3ds in the current folder was not the one read"
grep -q "cannot read the mesh object1.3ds in $tmp/empty" "$tmp/err" ||
  fail "a bad mesh in the current folder: $(cat "$tmp/err")"
# --data names the folder outright, here one written by the installed tool.
"$tmp/moved/bin/veldo-make-assets" "$tmp/made" >/dev/null || fail "the installed veldo-make-assets failed"
run_demo "$tmp/moved" --data "$tmp/made" || fail "--data with the installed tool's files: $(cat "$tmp/err")"
rm "$tmp/empty/object1.3ds"

# Without the data folder the error names every place tried.
rm -r "$tmp/moved/share/veldo"
run_demo "$tmp/moved" && fail "the demo ran without its data"
grep -qF "object1.3ds in $tmp/empty or $tmp/moved/share/veldo" "$tmp/err" ||
  fail "the error does not name both places: $(cat "$tmp/err")"
echo "PASS: the installed demo and viewer find their data from an empty folder, also from a moved prefix"

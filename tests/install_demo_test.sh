#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed demo
# headless from an empty folder: it finds the package's own meshes and
# textures beside it, also after the prefix has been moved; the current
# folder comes first, --data names a folder outright, and without any data
# the error names every place tried.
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

# A moved prefix still finds its data.
mv "$prefix" "$tmp/moved"
run_demo "$tmp/moved" || fail "the demo of a moved prefix did not run: $(cat "$tmp/err")"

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
echo "PASS: the installed demo runs from an empty folder, also from a moved prefix"

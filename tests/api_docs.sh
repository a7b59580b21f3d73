#!/usr/bin/env bash
# The API reference from the installed headers: runs Doxygen on the Doxyfile
# the build configured (argument 1) and fails on any warning, which names the
# public name that has no comment. Writes html/index.html beside the Doxyfile.
set -euo pipefail
doxyfile=$1
if ! command -v doxygen >/dev/null; then
  echo "api_docs: skipped: doxygen is not installed (scripts/packages.sh lists it; ./test.sh installs it)"
  exit 77
fi
cd "$(dirname "$doxyfile")"
doxyfile=$(basename "$doxyfile")
rm -rf html
doxygen "$doxyfile"
echo "api_docs: $(pwd)/html/index.html, no warnings"

#!/usr/bin/env bash
# Installs what the web build and its browser test need: the Debian packages
# of WEB_PACKAGES and, only when no npm command is on PATH, Debian's npm.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
bash scripts/deps.sh "${WEB_PACKAGES[@]}"
command -v npm >/dev/null 2>&1 || bash scripts/deps.sh npm

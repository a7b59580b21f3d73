#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are missing.
# apt-get as root, through sudo otherwise; nothing when all are present.
set -euo pipefail
missing=()
for pkg in "$@"; do
  # The status is read whole, not piped into grep -q: grep leaving early
  # could kill dpkg-query, and under pipefail the package would count as missing.
  case "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" in
    *"install ok installed"*) ;;
    *) missing+=("$pkg") ;;
  esac
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing missing packages: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
elif command -v sudo >/dev/null 2>&1; then
  sudo_cmd=(sudo)
else
  echo "error: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are missing:
# apt-get as root, through sudo otherwise; nothing when all are present.
# Says one line ("installing N Debian packages: ...") and keeps what apt and
# dpkg print in build/logs/packages.log, which it shows when they fail.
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
if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
elif command -v sudo >/dev/null 2>&1; then
  sudo_cmd=(sudo)
else
  echo "error: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
logs=$(cd "$(dirname "$0")/.." && pwd)/build/logs
mkdir -p "$logs"
log=$logs/packages.log
echo "installing ${#missing[@]} Debian packages: ${missing[*]}" >&2
{
  echo "== $(date '+%F %T') installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
} >>"$log" 2>&1 </dev/null || {
  tail -n 40 "$log" >&2
  # The last line names what this machine's apt cannot have at all.
  unavailable=()
  for pkg in "${missing[@]}"; do
    candidate=$(apt-cache policy "$pkg" 2>/dev/null | awk '/Candidate:/ { print $2 }')
    [ -z "$candidate" ] || [ "$candidate" = "(none)" ] && unavailable+=("$pkg")
  done
  if [ ${#unavailable[@]} -gt 0 ]; then
    echo "error: apt-get has no package to install for ${unavailable[*]} (the whole output: $log)" >&2
  else
    echo "error: apt-get could not install: ${missing[*]} (the whole output: $log)" >&2
  fi
  exit 1
}

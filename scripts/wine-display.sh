#!/usr/bin/env bash
# Runs a command that shows Windows windows under wine: in an X server in memory of its own and
# a wine prefix that only such runs use. A wineserver that started without a display (the
# headless tests' one) cannot show a window later, and a server of an earlier run is bound to
# that run's display: the prefix's server is ended before and after.
#
# Usage: scripts/wine-display.sh <wine prefix> <command> [args...]
#   A command ending in .exe runs through wine. The prefix is made on first use and kept.
#   Needs Xvfb (scripts/setup.sh windows installs it).
set -euo pipefail

prefix="${1:?usage: scripts/wine-display.sh <wine prefix> <command> [args...]}"
shift
[ $# -gt 0 ] || { echo "wine-display: no command" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "wine-display: Xvfb is missing (scripts/setup.sh windows)" >&2; exit 1; }

export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY

end_server() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}

work="$(mktemp -d "${TMPDIR:-/tmp}/wine-display.XXXXXX")"
xvfb_pid=""
cleanup() {
  end_server
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
end_server

# The X server picks a free display itself and says which.
exec 3< <(exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>"$work/xvfb.log")
xvfb_pid=$!
display=""
read -r -t 20 display <&3 || true
if [ -z "$display" ]; then
  cat "$work/xvfb.log" >&2
  echo "wine-display: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$display"

# The first run makes the prefix; doing it here keeps that out of the command's own time.
wine cmd /c exit </dev/null >/dev/null 2>&1 || { echo "wine-display: wine did not start" >&2; exit 1; }

code=0
case "$1" in
  *.exe) wine "$@" || code=$? ;;
  *) "$@" || code=$? ;;
esac
exit "$code"

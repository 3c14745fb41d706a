#!/usr/bin/env bash
# Starts the program under Wine in a prefix of the build's own. With no
# display it starts a virtual one (Xvfb) for the run.
set -euo pipefail
exe=$(realpath "$1")
export WINEPREFIX="${WINEPREFIX:-$(dirname "$exe")/wine/run}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$WINEPREFIX"
xvfb=""
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :77 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
  export DISPLAY=:77
  trap '[ -n "$xvfb" ] && kill "$xvfb"' EXIT
  echo "No display: running on a virtual one ($DISPLAY)."
  echo "  see it:  DISPLAY=$DISPLAY import -window root shot.png"
  echo "  answer:  DISPLAY=$DISPLAY xdotool search --name Zumira windowfocus key Return"
fi
cd "$(dirname "$exe")"
set +e
wine "$exe" "${@:2}"
code=$?
echo "zumira.exe exited with code $code"
exit $code

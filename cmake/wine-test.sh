#!/usr/bin/env bash
# Runs a Windows program under wine for the tests of the Windows build:
#   wine-test.sh PROGRAM.exe [ARGS...]
# CMake uses it as CMAKE_CROSSCOMPILING_EMULATOR, so ctest runs every test
# binary through it.
#
# Every run shares one wine prefix (TIDYHAWK_WINEPREFIX, else "wineprefix"
# beside this build's CMakeCache.txt) and one persistent wineserver. The first
# run creates the prefix and starts the server under a lock; the lock's
# descriptor and ctest's output pipes are closed for the server and wine's
# helper processes, which outlive the test: ctest would otherwise wait for
# them, and every test would start a cold wine. `wine-test.sh --stop` ends the
# server (wineserver -k).
set -euo pipefail

find_prefix() {
  if [ -n "${TIDYHAWK_WINEPREFIX:-}" ]; then echo "$TIDYHAWK_WINEPREFIX"; return; fi
  local dir=$PWD
  while [ "$dir" != / ]; do
    if [ -f "$dir/CMakeCache.txt" ]; then echo "$dir/wineprefix"; return; fi
    dir=$(dirname "$dir")
  done
  echo "${TMPDIR:-/tmp}/tidyhawk-wineprefix-$(id -u)"
}

export WINEPREFIX=$(find_prefix)
export WINEDEBUG=-all
# No .NET or Gecko installers (no network here, and nothing needs them).
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=$(command -v wine)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

if [ "${1:-}" = --stop ]; then
  [ -d "$WINEPREFIX" ] && "$WINESERVER" -k 2>/dev/null || true
  exit 0
fi

mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/.tidyhawk-ready" ]; then
  "$WINE" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
  touch "$WINEPREFIX/.tidyhawk-ready"
fi
# -p: the server stays up between runs. A second start while one is up fails
# at once, which is what we want.
if "$WINESERVER" -p </dev/null >/dev/null 2>&1 9>&-; then
  # A new server: wine's services (services.exe and the rest) start with the
  # first program and outlive it. Started here, they do not inherit the
  # test's output, which ctest would otherwise wait on until its time limit.
  "$WINE" wineboot </dev/null >/dev/null 2>&1 9>&- || true
fi
exec 9>&-

# Wine's Recycle Bin is the freedesktop.org trash of $XDG_DATA_HOME (else
# ~/.local/share): every run gets its own, so no test can reach the real one.
data_home=$(mktemp -d "$(dirname "$WINEPREFIX")/wine-data.XXXXXX")
trap 'rm -rf "$data_home"' EXIT
export XDG_DATA_HOME=$data_home
status=0
"$WINE" "$@" || status=$?
exit $status

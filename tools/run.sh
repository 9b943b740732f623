#!/usr/bin/env bash
# Starts the program from the build in $1: the desktop window when there is a
# display, else the browser shell, else a scan from the command line.
set -euo pipefail
build=${1:-build}
if [ -x "$build/src/app/tidyhawk" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/src/app/tidyhawk"
elif [ -x "$build/src/app/tidyhawk-web" ]; then
  exec "$build/src/app/tidyhawk-web" --no-open
elif [ -x "$build/src/app/tidyhawk-cli" ]; then
  exec "$build/src/app/tidyhawk-cli" scan
else
  echo "nothing to run yet" >&2; exit 1
fi

#!/usr/bin/env bash
# The loopback HTTPS server of the updater tests (src/updater/testdata/
# https_server.py) for the Windows test binary, which runs under wine and
# cannot start a Linux program itself:
#   https-fixture.sh start DIR   makes DIR afresh, starts the server in its own
#                                process group, waits for DIR/port
#   https-fixture.sh stop DIR    ends that process group and removes DIR
# DIR/ca.crt is the throw-away authority the test trusts inside its own wine
# prefix; DIR/routes.json is what the test writes to set the answers.
set -euo pipefail
action=$1 dir=$2
script=$(cd "$(dirname "$0")/.." && pwd)/src/updater/testdata/https_server.py

stop() {
  if [ -f "$dir/pgid" ]; then
    kill -- "-$(cat "$dir/pgid")" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

case $action in
  start)
    stop
    mkdir -p "$dir"
    # The server ends when its standard input closes: a sleep holds it open
    # for at most an hour should the stop step never run. Output goes to
    # files so that ctest does not wait for the background processes.
    setsid bash -c 'echo $$ >"$1/pgid"; sleep 3600 | exec python3 "$2" "$1"' _ "$dir" "$script" \
      </dev/null >"$dir/server.out" 2>"$dir/server.err" &
    for _ in $(seq 300); do
      if grep -q '^PORT ' "$dir/server.out" 2>/dev/null; then
        sed -n 's/^PORT //p' "$dir/server.out" >"$dir/port"
        exit 0
      fi
      sleep 0.1
    done
    echo "the HTTPS test server did not start:" >&2
    cat "$dir/server.err" >&2
    stop
    exit 1
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac

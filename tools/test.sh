#!/usr/bin/env bash
# Runs every test suite against the build in $1. Exits non-zero when any fails.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0
run() { echo "== $*"; "$@" || status=1; }

run ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
for extra in tools/test.d/*.sh; do
  [ -e "$extra" ] || continue
  run bash "$extra" "$build"
done
exit $status

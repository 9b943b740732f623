#!/usr/bin/env bash
# Runs every test suite against the build in $1 (make test): CTest, then each
# tools/test.d/NN-name.sh BUILD in name order. Exits non-zero when any fails.
#
# The steps are the files of tools/test.d rather than a list here, so that a
# step is added or removed with its own file. Each holds its whole step and is
# what the narrower targets run too (make test-hardening: 50-sanitizers.sh and
# 55-fuzz.sh; make test-windows: 60-windows.sh); none of them calls back here.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build=${1:-build}
status=0
# Each step says how long it took, so that a slow one shows in any log.
run() {
  echo "== $*"
  local start=$SECONDS
  "$@" || status=1
  echo "== $1 ${2##*/}: $((SECONDS - start)) s"
}

run ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
for extra in tools/test.d/*.sh; do
  [ -e "$extra" ] || continue
  run bash "$extra" "$build"
done
exit $status

#!/usr/bin/env bash
# End-to-end tests: Chromium against the real tidyhawk-web of the build in $1,
# each case over its own fixture home inside tools/sandbox.sh. Fixtures live in
# $1/e2e-* (kept when a case fails), screenshots in $1/test-output/screens.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-build}")
[[ "$build" = /* ]] || build="$repo/$build"

summary() { echo "e2e: $*"; }
if [ ! -x "$build/src/app/tidyhawk-web" ]; then
  summary "FAILED: $build/src/app/tidyhawk-web is missing (build the tidyhawk-web target)"
  exit 1
fi
if [ ! -x /usr/bin/chromium ]; then
  summary "FAILED: /usr/bin/chromium is missing (apt-get install chromium)"
  exit 1
fi

cd "$repo/frontend" || exit 1
[ -d node_modules ] || npm ci --no-audit --no-fund || { summary "FAILED: npm ci"; exit 1; }

# The browser's throw-away profile goes under the build folder too.
scratch="$build/e2e-browser-tmp"
rm -rf "$scratch" && mkdir -p "$scratch"
log="$build/test-output/e2e.log"
mkdir -p "$(dirname "$log")"

TMPDIR="$scratch" TIDYHAWK_BUILD="$build" \
  node --test --test-concurrency=1 --test-reporter=tap ${TIDYHAWK_E2E_ONLY:+"--test-name-pattern=$TIDYHAWK_E2E_ONLY"} e2e/*.e2e.mjs 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
rm -rf "$scratch"

count() { sed -n "s/^# $1 \([0-9]*\)$/\1/p" "$log" | tail -1; }
pass=$(count pass) fail=$(count fail)
if [ "$status" -eq 0 ]; then
  rm -rf "$build"/e2e-*
  summary "PASSED: ${pass:-?} passed, ${fail:-0} failed (screenshots in $build/test-output/screens)"
else
  summary "FAILED: ${pass:-?} passed, ${fail:-?} failed (fixtures kept in $build/e2e-*, log in $log)"
fi
exit "$status"

#!/usr/bin/env bash
# The C++ tests again under AddressSanitizer + UndefinedBehaviorSanitizer (every
# test binary) and ThreadSanitizer (the threaded modules), in build-asan and
# build-tsan beside the main build (tools/hardening/sanitizers.sh).
set -uo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
bash tools/hardening/sanitizers.sh "${1:-build}"
status=$?
echo "sanitizers: $([ $status = 0 ] && echo PASSED || echo FAILED) in $((SECONDS - start)) s"
exit $status

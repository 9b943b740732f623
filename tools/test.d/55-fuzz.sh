#!/usr/bin/env bash
# Every fuzz target over its committed seeds and regression inputs
# (fuzz/corpus/<name>/), then a few seconds of fuzzing each (FUZZ_SECONDS,
# default 5); tools/hardening/fuzz.sh.
set -uo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
bash tools/hardening/fuzz.sh
status=$?
echo "fuzz: $([ $status = 0 ] && echo PASSED || echo FAILED) in $((SECONDS - start)) s"
exit $status

#!/usr/bin/env bash
# The short fuzz run of make test and make test-hardening: fuzz/run.sh (which
# builds build-fuzz, replays every committed input of fuzz/corpus/<name>/ and
# fuzzes) with FUZZ_SECONDS defaulting to 5 a target instead of make fuzz's 60.
# Ends with "fuzz: PASSED|FAILED in N s". Takes BUILD like every
# tools/test.d step, and has no use for it: the fuzz build is its own project.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
start=$SECONDS
FUZZ_SECONDS=${FUZZ_SECONDS:-5} bash fuzz/run.sh
status=$?
echo "fuzz: $([ $status = 0 ] && echo PASSED || echo FAILED) in $((SECONDS - start)) s"
exit $status

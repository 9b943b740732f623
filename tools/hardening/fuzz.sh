#!/usr/bin/env bash
# A short run of every fuzz target over its seeds (see fuzz/run.sh; `make
# fuzz` runs them longer).
set -euo pipefail
cd "$(dirname "$0")/../.."
FUZZ_SECONDS=${FUZZ_SECONDS:-5} exec bash fuzz/run.sh

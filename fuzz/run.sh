#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer + ASan + UBSan) in build-fuzz,
# replays every committed input of fuzz/corpus/<name>/ once (the seeds and the
# reproducers of faults found before, kept as regression inputs), then runs
# each target for FUZZ_SECONDS (default 60). The corpus is never written to:
# what a run discovers goes to build-fuzz/work/<name>/, a crashing input to
# build-fuzz/crashes/. Exits non-zero when any target finds a crash; the
# reproducer's path is printed, and once fixed it belongs in
# fuzz/corpus/<name>/ as a regression input.
# The targets are the names in fuzz/targets.txt (the same list CMake builds);
# FUZZERS="glob plan" runs only those.
#
# This is `make fuzz` (60 s a target); tools/test.d/55-fuzz.sh runs it for a
# few seconds a target as part of `make test` and `make test-hardening`.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
cxx=${FUZZ_CXX:-clang++-16}
dir=build-fuzz
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx not found (make deps installs it)" >&2; exit 1; }
llvm_bin=$(dirname "$(readlink -f "$(command -v "$cxx")")")
export PATH="$llvm_bin:$PATH"  # llvm-symbolizer of the same release, for readable traces

if [ ! -f "$dir/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" "${launcher[@]}" >/dev/null
fi
cmake --build "$dir" -j "${JOBS:-$(nproc)}" >/dev/null || cmake --build "$dir" -j 1

# Blank lines and # comments skipped, as fuzz/CMakeLists.txt does.
mapfile -t all < <(sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e '/^#/d' -e '/^$/d' fuzz/targets.txt)
if [ -n "${FUZZERS:-}" ]; then read -ra names <<<"$FUZZERS"; else names=("${all[@]}"); fi
for name in "${names[@]}"; do
  if [[ " ${all[*]} " != *" $name "* ]]; then
    echo "fuzz: no target named '$name' (fuzz/targets.txt lists: ${all[*]})" >&2
    exit 1
  fi
done
status=0
for name in "${names[@]}"; do
  mkdir -p "$dir/work/$name" "$dir/crashes"
  log=$dir/work/$name.log
  inputs=()
  [ -d "fuzz/corpus/$name" ] && mapfile -t inputs < <(find "fuzz/corpus/$name" -type f | sort)
  # Without inputs the replay below would fuzz with no time limit.
  if [ "${#inputs[@]}" = 0 ]; then
    status=1
    echo "fuzz $name: FAILED: fuzz/corpus/$name/ holds no committed inputs (add a seed)"
    continue
  fi
  if ! UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "$dir/fuzz_$name" -timeout=10 -rss_limit_mb=2048 "${inputs[@]}" >"$log" 2>&1; then
    status=1
    echo "fuzz $name: FAILED on a committed input (log $log)"
    grep -E "^Running:|ERROR|invariant broken|runtime error|SUMMARY" "$log" | tail -20 || tail -30 "$log"
    continue
  fi
  if UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "$dir/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$dir/crashes/$name-" \
       "$dir/work/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $name: ok, ${#inputs[@]} committed inputs, ${runs:-?} runs in ${seconds}s"
  else
    status=1
    echo "fuzz $name: FAILED (log $log)"
    grep -E "ERROR|invariant broken|runtime error|SUMMARY|Test unit written" "$log" | head -20 || tail -30 "$log"
  fi
done
exit $status

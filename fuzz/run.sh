#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer + ASan + UBSan) in build-fuzz,
# replays every committed input of fuzz/corpus/<name>/ once (the seeds and the
# reproducers of faults found before, kept as regression inputs), then runs
# each target for FUZZ_SECONDS (default 60). The corpus is never written to:
# what a run discovers goes to build-fuzz/work/<name>/, a crashing input to
# build-fuzz/crashes/. Exits non-zero when any target finds a crash; the
# reproducer's path is printed, and once fixed it belongs in
# fuzz/corpus/<name>/ as a regression input.
# FUZZERS="glob plan" runs only those.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
cxx=${FUZZ_CXX:-clang++-16}
dir=build-fuzz
llvm_bin=$(dirname "$(readlink -f "$(command -v "$cxx")")")
export PATH="$llvm_bin:$PATH"  # llvm-symbolizer of the same release, for readable traces

command -v "$cxx" >/dev/null || { echo "fuzz: $cxx not found (make deps installs it)" >&2; exit 1; }
if [ ! -f "$dir/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" "${launcher[@]}" >/dev/null
fi
cmake --build "$dir" -j "${JOBS:-$(nproc)}" >/dev/null || cmake --build "$dir" -j 1

all=$(sed -n 's/^set(TIDYHAWK_FUZZERS \(.*\))$/\1/p' fuzz/CMakeLists.txt)
status=0
for name in ${FUZZERS:-$all}; do
  mkdir -p "$dir/work/$name" "$dir/crashes"
  log=$dir/work/$name.log
  mapfile -t inputs < <(find "fuzz/corpus/$name" -type f | sort)
  if ! UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "$dir/fuzz_$name" -timeout=10 -rss_limit_mb=2048 "${inputs[@]}" >"$log" 2>&1; then
    status=1
    echo "fuzz $name: FAILED on a committed input (log $log)"
    grep -E "^Running:|ERROR|invariant broken|runtime error|SUMMARY" "$log" | tail -20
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

#!/usr/bin/env bash
# The C++ tests again under the sanitizers: every test binary with
# AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded parts (walker,
# engines, services, bridge, browser shell) with ThreadSanitizer.
#
# Each gets its own build folder in the repository's root (build-asan,
# build-tsan), kept between runs so only what changed is rebuilt. Only the test binaries are
# built: the page (npm) and the executables are not needed here.
# SANITIZERS=address or SANITIZERS=thread runs one of the two.
#
#   tools/test.d/50-sanitizers.sh [BUILD]   (make test, make test-hardening)
#
# BUILD is taken as by every tools/test.d step, and not used: the two
# folders lie in the root whatever it is. Ends with
# "sanitizers: PASSED|FAILED in N s".
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
start=$SECONDS
# Also when a configure or build step stops the script (set -e).
summary() {
  local rc=$?
  echo "sanitizers: $([ "$rc" = 0 ] && echo PASSED || echo FAILED) in $((SECONDS - start)) s"
}
trap summary EXIT
jobs=${JOBS:-$(nproc)}
which=${SANITIZERS:-address thread}

# -O1 without full debug info keeps the builds short; line tables stay so
# reports name files and lines.
configure() {
  local dir=$1 kind=$2
  shift 2
  if [ ! -f "$dir/build.ninja" ] || ! grep -q "^TIDYHAWK_SANITIZE:STRING=$kind$" "$dir/CMakeCache.txt"; then
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}" \
      -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
      -DTIDYHAWK_DEV_BUILD=ON -DTIDYHAWK_SANITIZE="$kind" "$@" >/dev/null
  fi
}

# The test targets the configured build knows (th_<module>_tests,
# th_shell_*_tests), and the command-line program when there is one: its
# tests run it.
test_targets() {
  local help
  help=$(cmake --build "$1" --target help)
  sed -n 's/^\(th_[a-z_]*_tests\)\(\[1\]_tests\.cmake\)\{0,1\}:.*/\1/p' <<<"$help" | sort -u
  sed -n 's/^\(tidyhawk-cli\):.*/\1/p' <<<"$help"
}

status=0

if [[ " $which " == *" address "* ]]; then
  echo "-- AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)"
  dir=$root/build-asan
  configure "$dir" address
  mapfile -t targets < <(test_targets "$dir")
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
  # Leaks of system libraries only, each with its reason (tools/lsan.supp).
  # A suppression is matched against the allocation's stack, and GLib is built
  # without frame pointers: the fast unwinder stops at its first frame. The
  # modules that go through GIO's trash therefore record whole stacks (the
  # slow unwinder, about 2.5x their time), so that only GIO's own leaks
  # match; the rest keep the fast one.
  asan=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:handle_abort=1
  export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  gio='^(trash|cleaner)$'
  ASAN_OPTIONS=$asan ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 -LE "$gio" || status=1
  ASAN_OPTIONS=$asan:fast_unwind_on_malloc=0 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 -L "$gio" || status=1
fi

if [[ " $which " == *" thread "* ]]; then
  echo "-- ThreadSanitizer (build-tsan)"
  dir=$root/build-tsan
  configure "$dir" thread -DTIDYHAWK_GUI=OFF
  cmake --build "$dir" -j "$jobs" --target \
    th_match_tests th_scanner_tests th_cleaner_tests th_services_tests th_bridge_tests th_shell_web_tests
  # GLib's own worker threads synchronise in ways TSan cannot see (the
  # suppressions name GLib/GIO internals only).
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tools/tsan.supp" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 \
      -L '^(scanner|cleaner|services|bridge|shell_web)$' || status=1
fi

exit $status

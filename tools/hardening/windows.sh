#!/usr/bin/env bash
# The Windows build: cross-compiled with mingw-w64, its tests run under wine
# (see cmake/wine-test.sh). Uses build-win beside the Linux build.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-win
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
  echo "mingw-w64 or wine is missing: run make deps" >&2
  exit 1
fi
[ -f "$build/build.ninja" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "${JOBS:-$(nproc)}"
status=0
ctest --test-dir "$build" --output-on-failure -j 2 --timeout 600 || status=$?
# The wine server was kept up for the whole run; end it with the run.
(cd "$build" && ../cmake/wine-test.sh --stop)
exit $status

#!/usr/bin/env bash
# The Windows build: cross-compiled with mingw-w64 in build-win beside the
# Linux build folder, its tests run under wine
# (cmake/wine-test.sh: own prefix inside that folder, own trash per run), the
# resources of tidyhawk.exe checked with binutils and icoutils, the installer
# (Tidyhawk-Setup.exe, built with NSIS) installed and removed in a prefix of
# its own.
#
#   tools/test.d/60-windows.sh LINUX_BUILD   (make test, make test-windows)
#
# The test build is optimised with -O1 only: it builds much faster, and the
# shipped program's -O2 build differs in nothing the tests look at.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root=$(pwd)
linux_build=$(realpath -m "${1:-build}")
build=$(dirname "$linux_build")/build-win
jobs=${JOBS:-$(nproc)}

for tool in x86_64-w64-mingw32-g++-posix wine wrestool icotool makensis; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL windows: $tool is missing (make deps installs it)"
    exit 1
  fi
done

start=$(date +%s)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" \
    "${launcher[@]}" || exit 1
fi
if ! cmake --build "$build" -j "$jobs"; then
  echo "FAIL windows: the build failed"
  exit 1
fi
built=$(date +%s)

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 || status=$?
# The wine server was kept up for the whole run; end it with the run.
(cd "$build" && "$root/cmake/wine-test.sh" --stop)
echo "windows: built in $((built - start)) s, tested in $(($(date +%s) - built)) s"
exit $status

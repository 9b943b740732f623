#!/usr/bin/env bash
# The Windows build and its tests under wine: the same step as make test's
# (tools/test.d/60-windows.sh), with the build folder beside BUILD.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash tools/test.d/60-windows.sh "${1:-build}"

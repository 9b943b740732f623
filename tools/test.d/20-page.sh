#!/usr/bin/env bash
# The page's unit tests (Vitest).
set -euo pipefail
cd "$(dirname "$0")/../../frontend"
[ -d node_modules ] || npm ci --no-audit --no-fund
npx vitest run

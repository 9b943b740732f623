#!/usr/bin/env bash
# The modules of src/ form a stack: each includes only lower layers
# (tools/check-layers.py holds the table, docs/ARCHITECTURE.md explains it).
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 tools/check-layers.py src

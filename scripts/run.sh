#!/usr/bin/env bash
# Installs what building and running need, builds the program alone, and runs it (test-pattern
# camera, a real window).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
# The tests are left out: their tools are not installed for this.
cmake --preset debug -DCAMGLIMPSE_TESTS=OFF >/dev/null
cmake --build build/debug -j2 --target Camglimpse
exec build/debug/app/Camglimpse "$@"

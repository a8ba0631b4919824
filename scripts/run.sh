#!/usr/bin/env bash
# Installs what building and running need, builds the program alone, and runs it (test-pattern
# camera, a real window).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
# The release preset builds no tests, whose tools are not installed for this; and it leaves the
# debug tree's settings to the test script.
cmake --preset release >/dev/null
cmake --build build/release -j2 --target Camglimpse
exec build/release/app/Camglimpse "$@"

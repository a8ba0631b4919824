#!/usr/bin/env bash
# Installs what is needed, builds, and runs the app (test-pattern camera, a real window).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset debug >/dev/null
cmake --build build/debug -j2 --target Camglimpse
exec build/debug/app/Camglimpse "$@"

#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (headless; the real window in Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset debug >/dev/null
cmake --build build/debug -j2
# The QEMU test against the kernel driver runs on its own in .ci/run.
ctest --test-dir build/debug --output-on-failure -j2 --timeout 300 -LE vivid

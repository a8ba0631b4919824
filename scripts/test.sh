#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (headless; the real window in Xvfb and in
# weston).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
cmake --preset debug -DCAMGLIMPSE_TESTS=ON >/dev/null
cmake --build build/debug -j2
# The QEMU test against the kernel driver runs on its own in .ci/run.
ctest --test-dir build/debug --output-on-failure -j2 --timeout 300 -LE vivid

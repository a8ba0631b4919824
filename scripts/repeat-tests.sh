#!/usr/bin/env bash
# Runs every test program of a build COUNT times over in one process each, in a shuffled order
# each time: a test that leans on what an earlier one left (state said once, a cached setting)
# fails here. Two programs run at a time; each one's output is kept when it fails.
# Usage: scripts/repeat-tests.sh BUILD_DIR [COUNT]
set -euo pipefail
build=${1:?usage: repeat-tests.sh BUILD_DIR [COUNT]}
count=${2:-20}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mapfile -t programs < <(find "$build/tests" -type f -executable -name '*test*' | sort)
if [ "${#programs[@]}" -eq 0 ]; then
  echo "no test programs under $build/tests"
  exit 1
fi
export CAMGLIMPSE_DISPLAY=headless
printf '%s\n' "${programs[@]}" | xargs -P 2 -I{} sh -c '
  name=$(basename "$1")
  if timeout 1800 "$1" --gtest_repeat="$2" --gtest_shuffle --gtest_brief=1 >"$3/$name.txt" 2>&1; then
    echo "repeated: $name"
  else
    echo "FAILED when repeated: $name"; tail -n 60 "$3/$name.txt"; touch "$3/failed"
  fi' sh {} "$count" "$out"
if [ -e "$out/failed" ]; then exit 1; fi
echo "all ${#programs[@]} test programs pass $count shuffled rounds in one process"

#!/usr/bin/env bash
# Runs every test program of a build COUNT times over in one process each, in a shuffled order
# each time: a test that leans on what an earlier one left (state said once, a cached setting)
# fails here. Two programs run at a time; each one's output is kept when it fails.
# The programs that start X servers and compositors of their own for each test (the program runs
# in a child process there, so little state stays in theirs) are repeated at most 3 times: one
# round of them takes about a minute and a half.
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
  rounds=$2
  case $name in e2e_smoke_tests | window_xserver_tests) [ "$rounds" -gt 3 ] && rounds=3 ;; esac
  if timeout 1800 "$1" --gtest_repeat="$rounds" --gtest_shuffle --gtest_brief=1 >"$3/$name.txt" 2>&1; then
    echo "repeated: $name"
  else
    echo "FAILED when repeated: $name"; tail -n 60 "$3/$name.txt"; touch "$3/failed"
  fi' sh {} "$count" "$out"
if [ -e "$out/failed" ]; then exit 1; fi
echo "all ${#programs[@]} test programs pass $count shuffled rounds in one process (those with X servers 3)"

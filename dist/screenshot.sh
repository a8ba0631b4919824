#!/bin/sh
# Takes the program's screenshot for software centres: the built program on the headless display
# with the test-pattern camera, the screen written once the first frame is shown, then Esc.
# Usage: screenshot.sh PROGRAM OUT.png
prog=$1
out=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/camglimpse-screenshot.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkfifo "$work/input" && mkdir "$work/root" || exit 1
CAMGLIMPSE_DISPLAY=headless CAMGLIMPSE_CAMERAS=testpattern CAMGLIMPSE_ROOT="$work/root" \
  CAMGLIMPSE_SHUTTER=off CAMGLIMPSE_INPUT="$work/input" CAMGLIMPSE_TRACE="$work/trace" \
  CAMGLIMPSE_SCREENSHOT="$work/screen.png" timeout 60 "$prog" 2>"$work/stderr" &
pid=$!
n=0
# A few frames after the first, so that the picture has settled.
until grep -q '"event":"firstframe"' "$work/trace" 2>/dev/null || [ $n -gt 300 ]; do
  n=$((n + 1))
  sleep 0.1
done
sleep 0.5
timeout 10 sh -c "echo 'key Escape' > '$work/input'"
wait $pid
status=$?
# The display writes the screen once more as it closes: that file is whole.
if [ $status -ne 0 ] || [ ! -s "$work/screen.png" ]; then
  echo "screenshot.sh: the program did not make its screenshot (status $status)" >&2
  cat "$work/stderr" >&2
  exit 1
fi
cp "$work/screen.png" "$out"

#!/usr/bin/env bash
# Live preview cost: runs the real app with the SDL display in Xvfb for 10 seconds of test-pattern
# video per size and reports CPU per displayed frame (the app's own plus the X server's), frames
# shown against frames the camera produced, and the app's peak memory.
#
#   bench/preview.sh [path/to/Camglimpse] [seconds]
set -euo pipefail
bin=${1:-build/bench/app/Camglimpse}
seconds=${2:-10}
hz=$(getconf CLK_TCK)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

for size in 640x480 1280x720; do
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xpid=$!
  for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
  trace="$work/trace-$size.jsonl"
  DISPLAY=$display CAMGLIMPSE_DISPLAY=sdl CAMGLIMPSE_CAMERAS=testpattern CAMGLIMPSE_PATTERN_SIZE=$size \
    CAMGLIMPSE_PATTERN_FPS=30 CAMGLIMPSE_TRACE="$trace" CAMGLIMPSE_ROOT="$work/root" "$bin" &
  apid=$!
  sleep 2  # start-up and the first frames
  a0=$(ticks "$apid"); x0=$(ticks "$xpid")
  sleep "$seconds"
  a1=$(ticks "$apid"); x1=$(ticks "$xpid")
  peak=$(awk '/VmHWM/ {print $2}' "/proc/$apid/status")
  # A tap on the "Exit" soft key, the left half of the bar along the bottom of the screen.
  win=$(DISPLAY=$display xdotool search --sync --onlyvisible --name "Camera Preview" | head -1)
  eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$win")"
  DISPLAY=$display xdotool mousemove $((X + WIDTH / 4)) $((Y + HEIGHT * 96 / 100)) click 1
  status=0; wait "$apid" || status=$?
  kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null || true
  line=$(grep '"event":"renderer"' "$trace" | tail -1)
  produced=$(sed 's/.*"produced":\([0-9]*\).*/\1/' <<<"$line")
  received=$(sed 's/.*"received":\([0-9]*\).*/\1/' <<<"$line")
  painted=$(sed 's/.*"painted":\([0-9]*\).*/\1/' <<<"$line")
  awk -v size="$size" -v s="$seconds" -v hz="$hz" -v a=$((a1 - a0)) -v x=$((x1 - x0)) \
      -v produced="$produced" -v received="$received" -v painted="$painted" -v peak="$peak" -v status="$status" 'BEGIN {
    shown = 30 * s * painted / produced   # frames shown during the measured seconds
    printf "%s: %.2f ms CPU per shown frame (app %.2f + X server %.2f); shown %d of %d produced (%.1f%%), received %d; peak memory %.1f MB; exit status %d\n",
      size, (a + x) * 1000 / hz / shown, a * 1000 / hz / shown, x * 1000 / hz / shown,
      painted, produced, 100 * painted / produced, received, peak / 1024, status
  }'
done

#!/usr/bin/env bash
# Where the preview's time goes, thread by thread: a release build shows the 30 fps test pattern
# with the SDL display in Xvfb, and for each thread of the program and of the X server this gives
# the CPU time per frame (exact, from schedstat), the times it ran per frame (each a wake-up or a
# preemption; voluntary and involuntary apart) and, with --syscalls, its system calls per frame
# (strace, in a second run of its own, since tracing slows every call).
#
#   bench/preview-threads.sh [path/to/Camglimpse] [640x480|1280x720] [seconds] [--syscalls]
set -euo pipefail
bin=${1:-build/bench/app/Camglimpse}
size=${2:-640x480}
secs=${3:-10}
syscalls=${4:-}
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
work=$(mktemp -d)
apid=
trap 'kill $apid $xpid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

start() {
  DISPLAY=$display CAMGLIMPSE_DISPLAY=sdl CAMGLIMPSE_CAMERAS=testpattern CAMGLIMPSE_PATTERN_SIZE=$size \
    CAMGLIMPSE_PATTERN_FPS=30 CAMGLIMPSE_TRACE="$work/trace" CAMGLIMPSE_ROOT="$work/root" "$bin" \
    >/dev/null 2>&1 &
  apid=$!
  sleep 3  # start-up and the first frames
}
stop() { kill "$apid"; wait "$apid" 2>/dev/null || true; }
# One line per thread: who tid cpu-ns runs voluntary involuntary (the program's first thread is
# its UI thread).
snapshot() {
  for t in /proc/$1/task/*; do
    tid=${t##*/}
    who=$2; [ "$2" = app ] && { [ "$tid" = "$1" ] && who=app-ui || who=app-other; }
    echo "$who $tid $(awk '{print $1, $3}' "$t/schedstat") $(awk '/^(non)?voluntary_ctxt/ {printf "%s ", $2}' "$t/status")"
  done
}

start
{ snapshot "$apid" app; snapshot "$xpid" xserver; } >"$work/before"
sleep "$secs"
{ snapshot "$apid" app; snapshot "$xpid" xserver; } >"$work/after"
frames=$((secs * 30))
echo "$size, $secs s, per frame (of $frames due):"
join -j 2 <(sort -k2 "$work/before") <(sort -k2 "$work/after") | awk -v f=$frames '{
  cpu = ($8 - $3) / 1000 / f
  if (cpu < 1) next  # threads that sleep through it
  printf "  %-10s tid %-8s CPU %6.1f us  runs %.2f (voluntary %.2f, involuntary %.2f)\n",
    $2, $1, cpu, ($9 - $4) / f, ($10 - $5) / f, ($11 - $6) / f
  total += cpu } END { printf "  total CPU %.1f us per frame\n", total }'
stop
grep '"event":"renderer"' "$work/trace" | tail -n 1

if [ "$syscalls" = --syscalls ]; then
  start
  timeout -s INT "$secs" strace -f -qq -o "$work/strace" -p "$apid" 2>/dev/null || true
  timeout -s INT "$secs" strace -f -qq -o "$work/strace-x" -p "$xpid" 2>/dev/null || true
  stop
  echo "system calls per frame (strace, $secs s each):"
  for f in strace strace-x; do
    who=app; [ $f = strace-x ] && who=xserver
    awk -v f=$frames -v who=$who '$2 !~ /^<\.\.\./ && $2 !~ /^\+\+\+/ {
        sub(/\(.*/, "", $2); n[$1 " " $2]++ }
      END { for (k in n) if (n[k] / f >= 0.05) { split(k, a, " "); printf "  %-8s tid %-8s %-16s %.2f\n", who, a[1], a[2], n[k] / f } }' \
      "$work/$f" | sort -k3,3 -k5,5nr
  done
fi

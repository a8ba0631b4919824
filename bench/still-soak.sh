#!/usr/bin/env bash
# Still soak: runs the real app with the SDL display in Xvfb and the 1280x720 test pattern, taps
# "Capture" COUNT times as fast as the X server takes clicks, waits for the stills and taps "Exit";
# then reports the stills kept (complete JPEGs, numbered without a gap), the app's peak memory,
# and its open files and threads before the first capture, after the first still and once every
# still is written. With a delay, every fsync of the app is slowed by that many milliseconds
# (strace fault injection), as on a slow memory card.
#
#   bench/still-soak.sh [path/to/Camglimpse] [count] [fsync-delay-ms]
#   bench/still-soak.sh build/bench/app/Camglimpse 1000        # normal storage
#   bench/still-soak.sh build/bench/app/Camglimpse 100 200     # 200 ms per fsync
# SOAK_ENV adds one VAR=value to the app's environment (e.g. MALLOC_MMAP_THRESHOLD_=131072).
set -euo pipefail
bin=${1:-build/bench/app/Camglimpse}
count=${2:-1000}
delay=${3:-0}
work=$(mktemp -d)
xpid=
runner=
cleanup() {
  [ -n "$runner" ] && kill "$runner" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=:$((150 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$display

trace=$work/trace.jsonl
root=$work/root
mkdir -p "$root"
env=(${SOAK_ENV:-} CAMGLIMPSE_DISPLAY=sdl CAMGLIMPSE_CAMERAS=testpattern CAMGLIMPSE_PATTERN_SIZE=1280x720
     CAMGLIMPSE_PATTERN_FPS=30 CAMGLIMPSE_TRACE="$trace" CAMGLIMPSE_ROOT="$root")
if [ "$delay" -gt 0 ]; then
  env "${env[@]}" strace -f -qq --seccomp-bpf -e trace=fsync,fdatasync \
    -e inject=fsync:delay_enter=$((delay * 1000)) -e inject=fdatasync:delay_enter=$((delay * 1000)) \
    -o /dev/null "$bin" 2>"$work/stderr.txt" &
  runner=$!
  apid=
  for _ in $(seq 100); do
    # strace's child, once it runs the app.
    apid=$(cat "/proc/$runner/task/$runner/children" 2>/dev/null | awk '{print $1}')
    [ -n "$apid" ] && [ "$(cat "/proc/$apid/comm" 2>/dev/null)" = Camglimpse ] && break
    sleep 0.1
  done
else
  env "${env[@]}" "$bin" 2>"$work/stderr.txt" &
  runner=$!
  apid=$runner
fi

sample() {  # open files and threads of the app now
  echo "fds=$(ls "/proc/$apid/fd" | wc -l) threads=$(awk '/^Threads/ {print $2}' "/proc/$apid/status")"
}
stills() { find "$root" -maxdepth 1 -name 'Camglimpse*.jpg' | wc -l; }

for _ in $(seq 100); do grep -q '"#MenuBar"' "$trace" 2>/dev/null && break; sleep 0.1; done
win=
for _ in $(seq 100); do
  win=$(xdotool search --onlyvisible --name 'Camera Preview' 2>/dev/null | tail -n 1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
sleep 1  # the first frames
before=$(sample)
# The "Capture" soft key: the right half of the menu bar at the bottom of the 480x640 screen,
# shown unscaled in a 480x640 host window.
start=$(date +%s.%N)
xdotool mousemove --window "$win" 360 614 click --repeat "$count" --delay 2 1
taps=$(grep -c '"id":32773' "$trace" || true)
for _ in $(seq 600); do [ "$(stills)" -ge 1 ] && break; sleep 0.05; done
first=$(sample)
# Every tap asked for a still: wait until the count stops growing.
last=-1
while :; do
  taps=$(grep -c '"id":32773' "$trace" || true)
  now=$(stills)
  [ "$now" -ge "$taps" ] && [ "$now" -eq "$last" ] && break
  last=$now
  sleep 1
done
written=$(date +%s.%N)
after=$(sample)
peak=$(awk '/VmHWM/ {print $2}' "/proc/$apid/status")
xdotool mousemove --window "$win" 120 614 click 1
status=0
wait "$runner" || status=$?
runner=

kept=$(stills)
complete=0
for ((i = 0; i < kept; i++)); do
  f=$root/Camglimpse$i.jpg
  [ -f "$f" ] || break
  [ "$(head -c 2 "$f" | od -An -tx1 | tr -d ' \n')" = ffd8 ] &&
    [ "$(tail -c 2 "$f" | od -An -tx1 | tr -d ' \n')" = ffd9 ] && complete=$((complete + 1))
done
others=$(find "$root" -mindepth 1 ! -name 'Camglimpse*.jpg' | wc -l)
bytes=$(du -sk "$root" | awk '{print $1}')
echo "captures asked: $count, commands seen: $taps, fsync delay: ${delay} ms"
echo "stills kept: $kept (complete and numbered without a gap: $complete), other files left: $others"
echo "stills on disk: ${bytes} KB; all written $(awk -v a="$start" -v b="$written" 'BEGIN {printf "%.1f", b - a}') s after the first tap"
echo "peak memory (VmHWM): ${peak} KB"
echo "before the first capture: $before"
echo "after the first still:    $first"
echo "after every still:        $after"
echo "exit status: $status"
echo "stderr: $(wc -l <"$work/stderr.txt") lines"
sed 's/^/  /' "$work/stderr.txt" | head -5

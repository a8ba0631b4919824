#!/bin/sh
# Runs the program in the X server that xvfb-run started: waits for its start-up message box,
# answers it with Enter, taps "Exit" and reports what happened as key=value lines on stdout.
# Usage: smoke.sh PROGRAM WORKDIR
prog=$1
work=$2
trace=$work/trace.jsonl
# In sanitizer builds, host libraries keep some state until exit.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
rm -f "$trace"
CAMGLIMPSE_DISPLAY=sdl CAMGLIMPSE_TRACE=$trace CAMGLIMPSE_ROOT=$work/root CAMGLIMPSE_CAMERAS=none \
  SDL_VIDEODRIVER=x11 "$prog" 2>"$work/stderr.txt" &
pid=$!

# Wait (bounded) for a line of the trace that contains $1.
wait_for() {
  n=0
  while ! grep -q "$1" "$trace" 2>/dev/null; do
    n=$((n + 1))
    if [ $n -gt 300 ] || ! kill -0 $pid 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 0
}

if wait_for '"event":"messagebox"'; then echo box=1; else echo box=0; fi
win=$(xdotool search --sync --pid $pid 2>/dev/null | head -n 1)
echo window=${win:-none}
if [ -n "$win" ]; then
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win" 2>/dev/null
  xdotool key --window "$win" Return
  # The box is gone once its window is destroyed; then the dialog runs its own loop.
  wait_for '"event":"destroy".*"#MessageBox"' || wait_for '"class":"#MessageBox".*"event":"destroy"'
  eval "$(xdotool getwindowgeometry --shell "$win")"
  # The emulated screen (480x640 by default) is scaled to fit the host window and centred.
  sw=480
  sh=640
  tap=$(awk -v W="$WIDTH" -v H="$HEIGHT" -v sw=$sw -v sh=$sh 'BEGIN {
    s = W / sw; if (H / sh < s) s = H / sh;
    ox = int((W - sw * s) / 2); oy = int((H - sh * s) / 2);
    bar = int((26 * 192 + 48) / 96);
    printf "%d %d", ox + (sw / 4) * s, oy + (sh - bar / 2) * s }')
  xdotool mousemove --window "$win" $tap click 1
fi

n=0
while kill -0 $pid 2>/dev/null; do
  n=$((n + 1))
  if [ $n -gt 300 ]; then kill $pid; break; fi
  sleep 0.1
done
wait $pid
echo exit=$?

#!/bin/sh
# Runs the program under a Wayland compositor alone (weston on its X11 backend, in the X server
# that with-xvfb.sh started; the program gets no DISPLAY), reads the preview's pixels off the
# compositor's output, presses F2 for a still, taps "Capture" for another and Escape to end, and
# reports key=value lines.
# Usage: wayland.sh PROGRAM WORKDIR [noseat|scale2]
# noseat: weston's headless backend instead, which has no seat: the program is only started.
# scale2: the compositor at scale 2, its output 480x640 units (960x1280 pixels): the screen chosen
# in the output's pixels fills it exactly.
# fullscreen: weston's desktop shell (windows of their own size, with a frame) on a 1000x900
# output: F11 makes the window full screen, where the output shows the screen scaled to its height
# on the dark background (box=...), Esc leaves full screen (the program runs on, running=1; the
# desktop's own background back at the output's left edge, edge=...), and a second Esc ends it.
# weston=none (and its log) when the compositor cannot be started at all.
prog=$1
work=$2
mode=${3:-window}
trace=$work/trace.jsonl
rm -f "$trace"
# Under the leak checker, quietly: what the program says on stderr is part of the test.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The compositor's socket lives in a runtime folder of this run's own.
runtime=$work/runtime
mkdir -p "$runtime" && chmod 700 "$runtime"
socket=camglimpse-test
# The kiosk shell gives the one window the whole output, so that the program's screen is the
# output, pixel for pixel, whatever decorations a desktop would add. Pixman draws without a GPU.
backend=x11-backend.so shell=kiosk-shell.so
[ "$mode" = noseat ] && backend=headless-backend.so
scale=1 width=600 height=700
[ "$mode" = scale2 ] && scale=2 width=480 height=640
[ "$mode" = fullscreen ] && shell=desktop-shell.so width=1000 height=900
XDG_RUNTIME_DIR=$runtime weston --backend=$backend --shell=$shell --use-pixman \
  --no-config --idle-time=0 --socket=$socket --width=$width --height=$height --scale=$scale >"$work/weston.log" 2>&1 &
wpid=$!
n=0
until [ -S "$runtime/$socket" ]; do
  n=$((n + 1))
  if [ $n -gt 200 ] || ! kill -0 $wpid 2>/dev/null; then
    echo weston=none
    cat "$work/weston.log"
    kill $wpid 2>/dev/null
    exit 0
  fi
  sleep 0.05
done
echo weston=up
if [ "$mode" = noseat ]; then
  env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=$socket CAMGLIMPSE_DISPLAY=sdl \
    CAMGLIMPSE_CAMERAS=none timeout 60 "$prog" 2>"$work/stderr.txt"
  echo exit=$?
  kill $wpid 2>/dev/null
  wait $wpid 2>/dev/null
  exit 0
fi
# The compositor's own window on the X server: its output.
output=""
n=0
while [ -z "$output" ] && [ $n -lt 100 ]; do
  output=$(xdotool search --onlyvisible --class "Weston Compositor" 2>/dev/null | head -n 1)
  [ -z "$output" ] && sleep 0.1
  n=$((n + 1))
done

# The X server's keyboard goes to the compositor from now on. Moved later, the focus would leave
# and come back, and the compositor may not give the keyboard back to the window it had left.
if [ -n "$output" ]; then
  xdotool mousemove --window "$output" 300 300 2>/dev/null
  xdotool windowfocus --sync "$output" 2>/dev/null
fi

env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=$socket CAMGLIMPSE_DISPLAY=sdl \
  CAMGLIMPSE_TRACE="$trace" CAMGLIMPSE_ROOT="$work/root" CAMGLIMPSE_CAMERAS=testpattern \
  CAMGLIMPSE_SHUTTER=silent "$prog" 2>"$work/stderr.txt" &
pid=$!

. "$(dirname "$0")/lib.sh"

if wait_until 'traced "\"event\":\"firstframe\""'; then echo firstframe=1; else echo firstframe=0; fi
if [ "$mode" = fullscreen ]; then
  # The program's window, in the middle of the output, takes the keyboard once clicked.
  sleep 0.5
  xdotool mousemove --window "$output" $((width / 2)) $((height / 2)) click 1
  sleep 0.5
  xdotool key F11
  sleep 1.5
  timeout 20 import -window "$output" "$work/full.png" 2>/dev/null
  echo full$(convert "$work/full.png" -bordercolor 'rgb(16,16,16)' -border 1 -trim -format ' box=%wx%h' info: 2>/dev/null)
  xdotool key Escape
  sleep 1.5
  if kill -0 $pid 2>/dev/null; then echo running=1; else echo running=0; fi
  timeout 20 import -window "$output" -depth 8 -crop 1x1+2+$((height / 2)) txt:- 2>/dev/null |
    sed -n 's/^[0-9]*,[0-9]*: *(\([0-9,]*\)).*/edge=rgb(\1)/p'
  xdotool key Escape
  wait_limit=100 wait_until '! kill -0 $pid 2>/dev/null'
fi
# The screen's size as the program took it from its window.
sed -n 's/.*"event":"screen","width":\([0-9]*\),"height":\([0-9]*\).*/screen=\1x\2/p' "$trace" | tail -n 1
# Where the pattern's bars lie on the screen, as smoke.sh reckons them: the camera's 4:3 frame
# fitted in the video window, which starts under the caption and reaches the menu bar.
rect_of() {
  grep '"event":"create"' "$trace" | grep "\"class\":\"$1\"" | head -n 1 |
    sed -n "s/.*\"rect\":\[\(-*[0-9]*\),\(-*[0-9]*\),\(-*[0-9]*\),\(-*[0-9]*\)\].*/$2/p"
}
eval "$(rect_of '#MenuBar' 'l=\1 b=\2 r=\3 bottom=\4')"
eval "$(rect_of CamglimpseVideo 't=\2')"
eval "$(sed -n 's/.*"event":"screen","width":\([0-9]*\),"height":\([0-9]*\).*/sw=\1 sh=\2/p' "$trace" | head -n 1)"
# The screen shows scaled to fit the output, on a dark background: its box is what is not that
# background. Screen pixel (x, y) is output pixel (hx x, hy y).
hx() { echo $((bx + (2 * $1 + 1) * bw / (2 * sw))); }
hy() { echo $((by + (2 * $1 + 1) * bh / (2 * sh))); }
if [ "$mode" != fullscreen ] && [ -n "$output" ] && [ -n "${r:-}" ] && [ -n "${t:-}" ]; then
  w=$((r - l)); h=$((w * 480 / 640))
  [ $h -gt $((b - t)) ] && { h=$((b - t)); w=$((h * 640 / 480)); }
  px=$((l + (r - l - w) / 2)); py=$((t + (b - t - h) / 2))
  pixel() {
    timeout 20 import -window "$output" -depth 8 -crop "1x1+$1+$2" txt:- 2>/dev/null |
      sed -n 's/^[0-9]*,[0-9]*: *(\([0-9,]*\)).*/rgb(\1)/p'
  }
  sleep 0.5
  timeout 20 import -window "$output" "$work/output.png" 2>/dev/null
  eval "$(convert "$work/output.png" -bordercolor 'rgb(16,16,16)' -border 1 -trim -format 'bw=%w bh=%h bx=%X by=%Y' info: 2>/dev/null)"
  bx=$((bx - 1)) by=$((by - 1))
  echo output=$(identify -format '%wx%h' "$work/output.png" 2>/dev/null) box=${bw}x$bh+$bx+$by
  echo white=$(pixel $(hx $((px + w / 14))) $(hy $((py + h / 20))))
  echo yellow=$(pixel $(hx $((px + 3 * w / 14))) $(hy $((py + h / 20))))
  # The soft keys' bar, at the screen's bottom right corner.
  echo bar=$(pixel $(hx $((r - 2))) $(hy $((bottom - 2))))
fi
if [ "$mode" != fullscreen ]; then
  # Keys pressed on the X server (typed as a keyboard would: the compositor takes no events sent
  # to it) go to the compositor's window, which hands them to the program's window. A key pressed
  # before that window has the keyboard may be lost: pressed again until the command shows.
  capture_until 'xdotool key F2 2>/dev/null' 1 >/dev/null
  if wait_until '[ -s "$work/root/Camglimpse0.jpg" ]'; then echo still=1; else echo still=0; fi
  # A tap on "Capture", at the soft key's centre as it shows on the output. The
  # compositor may take a press that comes with the move as part of it: tapped again until the
  # second command shows.
  tap_capture() { sleep 0.2; xdotool mousedown 1; sleep 0.1; xdotool mouseup 1; }
  if [ -n "$output" ] && [ -n "${r:-}" ]; then
    # The pointer moves in the X server's pixels, which are the output's.
    xdotool mousemove --window "$output" $(hx $((l + 3 * (r - l) / 4))) $(hy $(((b + bottom) / 2)))
    capture_until tap_capture 2 >/dev/null
    if wait_until '[ -s "$work/root/Camglimpse1.jpg" ]'; then echo tapped=1; else echo tapped=0; fi
  fi
  xdotool key Escape 2>/dev/null
fi

n=0
while kill -0 $pid 2>/dev/null; do
  n=$((n + 1))
  [ $n -eq 200 ] && kill $pid
  [ $n -gt 300 ] && { echo hung=1; kill -KILL $pid; break; }
  sleep 0.1
done
wait $pid
echo exit=$?
kill $wpid 2>/dev/null
wait $wpid 2>/dev/null
exit 0

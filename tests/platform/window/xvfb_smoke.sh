#!/bin/sh
# Runs the window demo in an X server, taps the "Capture" soft key and then "Exit" with xdotool,
# leaving the platform trace behind. Usage: xvfb_smoke.sh DEMO TRACE [SCREENSHOT.png]
set -u
demo=$1
trace=$2
shot=${3:-}
rm -f "$trace"
# Under the leak checker, the host's libraries keep what they allocate once.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
CAMGLIMPSE_SCREEN=480x640 CAMGLIMPSE_DPI=192 CAMGLIMPSE_DISPLAY=sdl CAMGLIMPSE_TRACE="$trace" "$demo" >"$trace.out" 2>&1 &
pid=$!

wait_for() {  # wait_for PATTERN [TENTHS]: up to 15 s for the pattern in the trace
    i=0
    while [ $i -lt "${2:-150}" ]; do
        grep -q "$1" "$trace" 2>/dev/null && return 0
        kill -0 $pid 2>/dev/null || return 1
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}

wid=""
i=0
while [ $i -lt 150 ] && [ -z "$wid" ]; do
    wid=$(xdotool search --onlyvisible --name "Camera Preview" 2>/dev/null | head -n 1)
    [ -z "$wid" ] && sleep 0.1
    i=$((i + 1))
done
if [ -z "$wid" ] || ! wait_for '"#MenuBar"'; then
    echo "no demo window"
    kill $pid 2>/dev/null
    exit 1
fi
# The screen is fixed and shown unscaled; the soft keys share the bottom 52 pixels of 480 x 640. A click
# that comes before the window takes input is lost, so it is repeated until the command shows.
tries=0
until grep -q '"id":32773' "$trace"; do
    tries=$((tries + 1))
    [ $tries -gt 5 ] && { echo "no capture command"; break; }
    xdotool mousemove --window "$wid" 360 614 click 1
    wait_for '"id":32773' 30
done
[ -n "$shot" ] && import -window root "$shot"
i=0
while kill -0 $pid 2>/dev/null && [ $i -lt 100 ]; do
    [ $((i % 20)) -eq 0 ] && xdotool mousemove --window "$wid" 120 614 click 1
    sleep 0.1
    i=$((i + 1))
done
kill $pid 2>/dev/null
i=0
while kill -0 $pid 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
kill -KILL $pid 2>/dev/null
wait $pid
echo "demo exit $?"

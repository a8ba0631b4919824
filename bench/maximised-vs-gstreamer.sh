#!/usr/bin/env bash
# The preview's cost with the window maximised, against GStreamer scaling the same test pattern to
# the same window, measured side by side in one run: CPU per shown frame (the program + the X
# server, exact CPU time from schedstat) of a release build showing the 30 fps test pattern at
# 640x480 in a host window of 1920x1080 (the screen, chosen from the 1920x1080 desktop, scaled to
# fit it), against videotestsrc ! videoconvert ! videoscale ! ximagesink at 1920x1080 (the
# picture's aspect kept, with borders). 10 s of steady state each, alternated; every round is
# printed on stderr, then the median ratio (ours / GStreamer) and the share of frames we showed.
# The goal: at most 0.6, with every frame shown.
#   bench/maximised-vs-gstreamer.sh build/bench/app/Camglimpse [rounds]
# Needs: xvfb, xdotool, x11-utils, gstreamer1.0-tools, gstreamer1.0-plugins-base, gstreamer1.0-x.
set -u
EXE=${1:?usage: maximised-vs-gstreamer.sh path/to/Camglimpse (a release or bench build) [rounds]}
rounds=${2:-5}
command -v gst-launch-1.0 >/dev/null || { echo "needs gstreamer1.0-tools, -plugins-base, -x"; exit 1; }
disp=:83; secs=10; warm=2
Xvfb $disp -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & xpid=$!
work=$(mktemp -d)
trap 'kill $xpid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do xdpyinfo -display $disp >/dev/null 2>&1 && break; sleep 0.1; done
# CPU time in microseconds of every thread of a process (schedstat: exact, unlike the 10 ms ticks of stat).
ticks() { cat /proc/$1/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%d", s / 1000}'; }
measure() {  # pid -> CPU microseconds of pid + X server over $secs s after $warm s
  local p=$1 a0 x0 a1 x1
  sleep $warm; a0=$(ticks "$p"); x0=$(ticks $xpid)
  sleep $secs; a1=$(ticks "$p"); x1=$(ticks $xpid)
  echo $(( (a1 - a0 + x1 - x0) ))
}
ours=(); peer=(); shown_pct=100
for round in $(seq "$rounds"); do
  tr=$work/trace-$round
  DISPLAY=$disp CAMGLIMPSE_CAMERAS=testpattern CAMGLIMPSE_PATTERN_SIZE=640x480 CAMGLIMPSE_PATTERN_FPS=30 \
    CAMGLIMPSE_TRACE=$tr CAMGLIMPSE_ROOT=$work/root "$EXE" >/dev/null 2>&1 & apid=$!
  win=$(DISPLAY=$disp timeout 20 xdotool search --sync --onlyvisible --name '^Camera Preview$' | head -n 1)
  # As a window manager maximises it on a desktop without panels.
  DISPLAY=$disp xdotool windowmove --sync "$win" 0 0 windowsize --sync "$win" 1920 1080
  # Measured once the window has its new size.
  sleep 0.5
  ms=$(measure $apid)
  kill $apid 2>/dev/null; wait $apid 2>/dev/null
  line=$(grep '"event":"renderer"' "$tr" | tail -n 1)
  prod=$(sed -n 's/.*"produced":\([0-9]*\).*/\1/p' <<<"$line"); paint=$(sed -n 's/.*"painted":\([0-9]*\).*/\1/p' <<<"$line")
  [ -n "$prod" ] && [ "$prod" -gt 0 ] || { echo "no renderer counts in the trace"; exit 1; }
  pct=$(( paint * 100 / prod )); [ $pct -lt $shown_pct ] && shown_pct=$pct
  shown=$(( secs * 30 * paint / prod ))
  ours+=("$(awk -v m=$ms -v n=$shown 'BEGIN{printf "%.3f", m/1000/n}')")
  DISPLAY=$disp gst-launch-1.0 -q videotestsrc is-live=true num-buffers=$(( (warm + secs + 2) * 30 )) ! \
    video/x-raw,width=640,height=480,framerate=30/1 ! videoconvert ! videoscale ! \
    video/x-raw,width=1920,height=1080,pixel-aspect-ratio=1/1 ! ximagesink >/dev/null 2>&1 & gpid=$!
  ms=$(measure $gpid); wait $gpid 2>/dev/null
  peer+=("$(awk -v m=$ms -v n=$(( secs * 30 )) 'BEGIN{printf "%.3f", m/1000/n}')")
  echo "round $round: ours ${ours[-1]} ms/frame (shown $pct%), gst ${peer[-1]} ms/frame" >&2
done
mid=$(( (rounds + 1) / 2 ))
o=$(printf '%s\n' "${ours[@]}" | sort -n | sed -n ${mid}p); p=$(printf '%s\n' "${peer[@]}" | sort -n | sed -n ${mid}p)
r=$(awk -v o=$o -v p=$p 'BEGIN{printf "%.2f", o/p}')
echo "maximised 1920x1080 rounds: ours ${ours[*]} / gst ${peer[*]}" >&2
echo "maximised preview CPU/frame: ours $o ms vs gst $p ms = ${r}x (shown >= ${shown_pct}%)"

#!/usr/bin/env bash
# Live preview cost against GStreamer on a webcam's own frames, measured side by side in one run:
# CPU per shown frame (the program + the X server, exact CPU time from schedstat) of a release
# build showing the test-pattern camera in MJPEG or YUYV at 30 fps, against GStreamer showing the
# very same encoded frames (multifilesrc ! jpegdec, or ! rawvideoparse of YUY2, ! videoconvert ! videoscale !
# ximagesink) at 30 fps in a window of the size of our preview's picture. 10 s of steady state
# each, alternated five times; every round is printed on stderr, then the median ratio (ours /
# GStreamer) per case. The goal: at most 0.5, with every frame shown (ours counted by the
# renderer; GStreamer's taken as all 300).
#   bench/preview-vs-gstreamer-encoded.sh build/bench/app/Camglimpse [rounds]
# Needs: xvfb, xdotool, x11-utils, gstreamer1.0-tools, gstreamer1.0-plugins-base,
# gstreamer1.0-plugins-good (jpegdec), gstreamer1.0-x; and build/bench/bench/pattern_frames (the bench preset).
set -u
EXE=${1:?usage: preview-vs-gstreamer-encoded.sh path/to/Camglimpse (built with the bench preset) [rounds]}
rounds=${2:-5}
FRAMES_TOOL=$(dirname "$(realpath "$EXE")")/../bench/pattern_frames
[ -x "$FRAMES_TOOL" ] || { echo "needs $FRAMES_TOOL (cmake --preset bench)"; exit 1; }
command -v gst-launch-1.0 >/dev/null || { echo "needs gstreamer1.0-tools, -plugins-base, -plugins-good, -x"; exit 1; }
gst-inspect-1.0 jpegdec >/dev/null 2>&1 || { echo "needs gstreamer1.0-plugins-good (jpegdec)"; exit 1; }
disp=:82; secs=10; warm=2
Xvfb $disp -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 & xpid=$!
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
summary=""; ok=1
for case in mjpeg:1280x720 mjpeg:1920x1080 yuyv:1280x720; do
  kind=${case%%:*}; size=${case#*:}; w=${size%x*}; h=${size#*x}
  frames=$work/frames-$kind-$size; mkdir -p "$frames"
  count=$("$FRAMES_TOOL" "$kind" "$size" "$frames") || { echo "$case: pattern_frames failed"; exit 1; }
  if [ "$kind" = mjpeg ]; then
    src=(multifilesrc "location=$frames/frame-%02d.jpg" "caps=image/jpeg,width=$w,height=$h,framerate=30/1")
    decode=(! jpegdec)
  else
    # rawvideoparse stamps each file's frame at 30 fps, which multifilesrc does not for raw video.
    src=(multifilesrc "location=$frames/frame-%02d.yuv")
    decode=(! rawvideoparse format=yuy2 "width=$w" "height=$h" framerate=30/1)
  fi
  src+=(index=0 "stop-index=$((count - 1))" loop=true)
  ours=(); peer=(); shown_pct=100
  for round in $(seq "$rounds"); do
    tr=$work/trace-$kind-$size-$round
    DISPLAY=$disp CAMGLIMPSE_CAMERAS=testpattern CAMGLIMPSE_PATTERN_FORMAT=$kind CAMGLIMPSE_PATTERN_SIZE=$size \
      CAMGLIMPSE_PATTERN_FPS=30 CAMGLIMPSE_TRACE=$tr CAMGLIMPSE_ROOT=$work/root "$EXE" >/dev/null 2>&1 & apid=$!
    ms=$(measure $apid)
    win=$(DISPLAY=$disp xdotool search --onlyvisible --name '^Camera Preview$' | head -n 1)
    DISPLAY=$disp xdotool mousemove --window "$win" 120 613 click 1
    for _ in $(seq 50); do kill -0 $apid 2>/dev/null || break; sleep 0.1; done
    kill $apid 2>/dev/null; wait $apid 2>/dev/null
    line=$(grep '"event":"renderer"' "$tr" | tail -n 1)
    prod=$(sed -n 's/.*"produced":\([0-9]*\).*/\1/p' <<<"$line"); paint=$(sed -n 's/.*"painted":\([0-9]*\).*/\1/p' <<<"$line")
    picture=$(sed -n 's/.*"picture":"\([0-9]*x[0-9]*\)".*/\1/p' <<<"$line")
    [ -n "$prod" ] && [ "$prod" -gt 0 ] && [ -n "$picture" ] || { echo "$case: no renderer counts in the trace"; exit 1; }
    pct=$(( paint * 100 / prod )); [ $pct -lt $shown_pct ] && shown_pct=$pct
    shown=$(( secs * 30 * paint / prod ))
    ours+=("$(awk -v m=$ms -v n=$shown 'BEGIN{printf "%.3f", m/1000/n}')")
    DISPLAY=$disp gst-launch-1.0 -q "${src[@]}" num-buffers=$(( (warm + secs + 2) * 30 )) "${decode[@]}" ! \
      videoconvert ! videoscale ! "video/x-raw,width=${picture%x*},height=${picture#*x}" ! ximagesink \
      >/dev/null 2>&1 & gpid=$!
    ms=$(measure $gpid); wait $gpid 2>/dev/null
    peer+=("$(awk -v m=$ms -v n=$(( secs * 30 )) 'BEGIN{printf "%.3f", m/1000/n}')")
    echo "$kind $size round $round: ours ${ours[-1]} ms (shown $paint of $prod, picture $picture) / gst ${peer[-1]} ms" >&2
  done
  mid=$(( (rounds + 1) / 2 ))
  o=$(printf '%s\n' "${ours[@]}" | sort -n | sed -n ${mid}p); p=$(printf '%s\n' "${peer[@]}" | sort -n | sed -n ${mid}p)
  r=$(awk -v o=$o -v p=$p 'BEGIN{printf "%.2f", o/p}')
  echo "$kind $size rounds: ours ${ours[*]} / gst ${peer[*]}" >&2
  summary="$summary $kind $size ours ${o} ms vs gst ${p} ms = ${r}x (shown >= ${shown_pct}%);"
  awk -v r=$r 'BEGIN{exit !(r <= 0.5)}' || ok=0
  [ $shown_pct -ge 99 ] || ok=0
done
echo "preview CPU/frame on encoded frames:$summary goal (<= 0.5x, all shown) $([ $ok = 1 ] && echo met || echo not met)"
exit 0

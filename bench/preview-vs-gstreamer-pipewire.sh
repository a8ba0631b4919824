#!/usr/bin/env bash
# Live preview cost of a PipeWire camera against GStreamer reading the same node, side by side in
# one run: CPU per shown frame (the program + the X server, exact CPU time from schedstat) of a
# release build showing a PipeWire camera node, against `pipewiresrc ! videoconvert ! videoscale
# ! ximagesink` in a window of the size of our preview's picture. The node is GStreamer's
# videotestsrc published by pipewiresink on a PipeWire daemon of the script's own (a private
# runtime folder with its session bus and WirePlumber), published afresh for each reader; its
# cost and the daemon's count for neither side. 10 s of steady state each, alternated over the
# rounds; every round is printed on stderr, then the median ratio (ours / GStreamer) per case.
# The goal: at most 0.5, with every frame shown (ours counted by the renderer; GStreamer's taken
# as all 300).
#   bench/preview-vs-gstreamer-pipewire.sh build/bench/app/Camglimpse [rounds]
# Needs: xvfb, xdotool, x11-utils, pipewire, pipewire-bin, wireplumber, dbus, gstreamer1.0-tools,
# gstreamer1.0-plugins-base, gstreamer1.0-pipewire, gstreamer1.0-x.
set -u
EXE=${1:?usage: preview-vs-gstreamer-pipewire.sh path/to/Camglimpse (built with the bench preset) [rounds]}
rounds=${2:-5}
for tool in gst-launch-1.0 pipewire wireplumber pw-cli dbus-daemon Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "needs $tool"; exit 1; }
done
secs=10; warm=2
work=$(mktemp -d)
chmod 700 "$work"
export XDG_RUNTIME_DIR=$work DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
export XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config
unset PIPEWIRE_REMOTE
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
# A display number of its own, free on this machine.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & xpid=$!; pids+=($xpid)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
disp=:$(head -n 1 "$work/display")
dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.1; done
pipewire >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do [ -S "$work/pipewire-0" ] && break; sleep 0.1; done
wireplumber >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do xdpyinfo -display $disp >/dev/null 2>&1 && break; sleep 0.1; done
# CPU time in microseconds of every thread of a process (schedstat: exact, unlike the 10 ms ticks of stat).
ticks() { cat /proc/$1/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%d", s / 1000}'; }
measure() {  # pid -> CPU microseconds of pid + X server over $secs s after $warm s; empty when it ended before
  local p=$1 a0 x0 a1 x1
  sleep $warm; a0=$(ticks "$p"); x0=$(ticks $xpid)
  sleep $secs; a1=$(ticks "$p"); x1=$(ticks $xpid)
  kill -0 "$p" 2>/dev/null && echo $(( (a1 - a0 + x1 - x0) ))
}
node_id() { pw-cli ls Node 2>/dev/null | awk -v n="node.name = \"$1\"" '/^\tid /{id=$2; sub(",", "", id)} index($0, n){print id; exit}'; }
publish() {  # caps -> the publisher's pid, once its node is there
  gst-launch-1.0 -q videotestsrc is-live=true pattern=smpte ! "$1" ! pipewiresink mode=provide \
    "stream-properties=p,media.class=Video/Source,media.role=Camera,node.name=BenchCam,node.description=BenchCam" \
    >/dev/null 2>&1 & local p=$!
  for _ in $(seq 100); do [ -n "$(node_id BenchCam)" ] && break; sleep 0.1; done
  echo $p
}
summary=""; ok=1
for case in YUY2:1280x720 NV12:1280x720 YUY2:640x480; do
  fmt=${case%%:*}; size=${case#*:}; w=${size%x*}; h=${size#*x}
  caps="video/x-raw,format=$fmt,width=$w,height=$h,framerate=30/1"
  ours=(); peer=(); shown_pct=100
  for round in $(seq "$rounds"); do
    tr=$work/trace-$fmt-$size-$round
    ppid=$(publish "$caps")
    DISPLAY=$disp CAMGLIMPSE_CAMERAS=pipewire CAMGLIMPSE_TRACE=$tr CAMGLIMPSE_ROOT=$work/root "$EXE" >/dev/null 2>&1 & apid=$!
    ms=$(measure $apid)
    [ -n "$ms" ] || { echo "$case: the program ended early"; exit 1; }
    win=$(DISPLAY=$disp xdotool search --onlyvisible --name '^Camera Preview$' | head -n 1)
    DISPLAY=$disp xdotool mousemove --window "$win" 120 613 click 1
    for _ in $(seq 50); do kill -0 $apid 2>/dev/null || break; sleep 0.1; done
    kill $apid 2>/dev/null; wait $apid 2>/dev/null
    kill $ppid 2>/dev/null; wait $ppid 2>/dev/null
    line=$(grep '"event":"renderer"' "$tr" | tail -n 1)
    prod=$(sed -n 's/.*"produced":\([0-9]*\).*/\1/p' <<<"$line"); paint=$(sed -n 's/.*"painted":\([0-9]*\).*/\1/p' <<<"$line")
    picture=$(sed -n 's/.*"picture":"\([0-9]*x[0-9]*\)".*/\1/p' <<<"$line")
    [ -n "$prod" ] && [ "$prod" -gt 0 ] && [ -n "$picture" ] || { echo "$case: no renderer counts in the trace"; exit 1; }
    pct=$(( paint * 100 / prod )); [ $pct -lt $shown_pct ] && shown_pct=$pct
    shown=$(( secs * 30 * paint / prod ))
    ours+=("$(awk -v m=$ms -v n=$shown 'BEGIN{printf "%.3f", m/1000/n}')")
    # GStreamer's reader now and then fails to link to a fresh node: it is tried again.
    ms=""
    for _ in 1 2 3; do
      ppid=$(publish "$caps")
      DISPLAY=$disp gst-launch-1.0 -q pipewiresrc path="$(node_id BenchCam)" num-buffers=$(( (warm + secs + 2) * 30 )) ! video/x-raw ! \
        videoconvert ! videoscale ! "video/x-raw,width=${picture%x*},height=${picture#*x}" ! ximagesink \
        >/dev/null 2>&1 & gpid=$!
      ms=$(measure $gpid); kill $gpid 2>/dev/null; wait $gpid 2>/dev/null
      kill $ppid 2>/dev/null; wait $ppid 2>/dev/null
      [ -n "$ms" ] && break
    done
    [ -n "$ms" ] || { echo "$case: GStreamer's reader ended early three times"; exit 1; }
    peer+=("$(awk -v m=$ms -v n=$(( secs * 30 )) 'BEGIN{printf "%.3f", m/1000/n}')")
    echo "$fmt $size round $round: ours ${ours[-1]} ms (shown $paint of $prod, picture $picture) / gst ${peer[-1]} ms" >&2
  done
  mid=$(( (rounds + 1) / 2 ))
  o=$(printf '%s\n' "${ours[@]}" | sort -n | sed -n ${mid}p); p=$(printf '%s\n' "${peer[@]}" | sort -n | sed -n ${mid}p)
  r=$(awk -v o=$o -v p=$p 'BEGIN{printf "%.2f", o/p}')
  echo "$fmt $size rounds: ours ${ours[*]} / gst ${peer[*]}" >&2
  summary="$summary $fmt $size ours ${o} ms vs gst ${p} ms = ${r}x (shown >= ${shown_pct}%);"
  awk -v r=$r 'BEGIN{exit !(r <= 0.5)}' || ok=0
  [ $shown_pct -ge 99 ] || ok=0
done
echo "preview CPU/frame through PipeWire:$summary goal (<= 0.5x, all shown) $([ $ok = 1 ] && echo met || echo not met)"
exit 0

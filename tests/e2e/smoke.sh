#!/bin/sh
# Runs the program in the X server that with-xvfb.sh started and reports what happened as key=value
# lines on stdout. Usage: smoke.sh PROGRAM WORKDIR MODE
#   nocamera: waits for the start-up message box, answers it with Enter, taps "Exit".
#   camera:   with the test-pattern camera, taps "Capture" three times, each once the last still
#             is there, then taps "Exit".
#   pixels:   with the test-pattern camera, reads the preview's bars and the screen's top-left
#             pixel off the X server at the screen's own size, with the host window at half that
#             size, and at its own size again, then taps "Exit".
#   burst-destroy, burst-xserver: with the test-pattern camera at 5 frames per second, taps
#             "Capture" six times at once and, as soon as the six commands are in the trace,
#             destroys the host window (burst-destroy) or ends the X server (burst-xserver).
#   follow:   the host window is the screen: launched as a desktop launches it (a start-up id,
#             whose messages LISTENER prints), then resized twice with xdotool; ends with Esc.
#   scale:    the host window is the screen, at the desktop's scale (GDK_SCALE in the
#             environment, XFT_DPI for the X resource Xft.dpi, or the server's -dpi); Esc ends it.
# Usage: smoke.sh PROGRAM WORKDIR MODE [LISTENER]
prog=$1
work=$2
mode=$3
listener=${4:-}
trace=$work/trace.jsonl
rm -f "$trace"
# In sanitizer builds, host libraries keep some state until exit.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
case $mode in camera | pixels | burst-*) cameras=testpattern ;; *) cameras=none ;; esac
case $mode in burst-*) fps=5 ;; *) fps=30 ;; esac
# No session bus is given, as on a bare machine; a dbus-launch first on the path records being
# asked to start one (a fork and exec from the threaded program, and a daemon left behind).
mkdir -p "$work/bin"
printf '#!/bin/sh\ntouch "%s"\nexit 1\n' "$work/dbus-launched" >"$work/bin/dbus-launch"
chmod +x "$work/bin/dbus-launch"
rm -f "$work/dbus-launched"
# A fixed screen, scaled to fit the host window, so that taps and pixels land where the script
# reckons them whatever the server's size and scale; or the host window as the screen.
fixed="CAMGLIMPSE_SCREEN=480x640 CAMGLIMPSE_DPI=192"
launch=""
case $mode in
follow)
  fixed=""
  cameras=testpattern
  # A launcher's start-up id, with the characters its message must escape.
  launch='smoke launch"1\'
  "$listener" >"$work/startup.txt" 2>&1 &
  lpid=$!
  n=0
  while ! grep -q '^ready$' "$work/startup.txt" 2>/dev/null && [ $n -lt 100 ]; do n=$((n + 1)); sleep 0.1; done
  ;;
scale)
  fixed=""
  cameras=testpattern
  [ -n "${XFT_DPI:-}" ] && xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$XFT_DPI"
  ;;
esac
# shellcheck disable=SC2086 # $fixed is words for env
env -u DBUS_SESSION_BUS_ADDRESS -u CAMGLIMPSE_SCREEN -u CAMGLIMPSE_DPI ${launch:+DESKTOP_STARTUP_ID="$launch"} \
  PATH="$work/bin:$PATH" $fixed \
  CAMGLIMPSE_PATTERN_FPS=$fps CAMGLIMPSE_DISPLAY=sdl CAMGLIMPSE_TRACE=$trace CAMGLIMPSE_ROOT=$work/root CAMGLIMPSE_CAMERAS=$cameras \
  SDL_VIDEODRIVER=x11 "$prog" 2>"$work/stderr.txt" &
pid=$!

. "$(dirname "$0")/lib.sh"
# The program's visible host window (a toolkit may make short-lived helper windows first). Bounded:
# a program that ended early must fail the run, not hang it.
find_window() { timeout 20 xdotool search --sync --onlyvisible --pid $pid 2>/dev/null | tail -n 1; }

# Taps the soft key $1 (0 = "Exit", 1 = "Capture") of the menu bar at the bottom of the emulated
# screen (480x640 at 192 dpi by default), which is scaled to fit the host window and centred.
tap_key() {
  win=$(find_window)
  eval "$(xdotool getwindowgeometry --shell "$win")"
  tap=$(awk -v W="$WIDTH" -v H="$HEIGHT" -v k="$1" 'BEGIN {
    sw = 480; sh = 640; bar = int((26 * 192 + 48) / 96);
    s = W / sw; if (H / sh < s) s = H / sh;
    ox = int((W - sw * s) / 2); oy = int((H - sh * s) / 2);
    printf "%d %d", ox + (sw / 4 + k * sw / 2) * s, oy + (sh - bar / 2) * s }')
  xdotool mousemove --window "$win" $tap click 1
}

wait_until 'traced "\"class\":\"#MenuBar\""'
win=$(find_window)
echo window=${win:-none}
case $mode in
burst-*)
  if [ -n "$win" ]; then
    # Tapped until one tap shows, then five more.
    capture_until 'tap_key 1' 1 >/dev/null
    for n in 1 2 3 4 5; do tap_key 1; done
    wait_until '[ "$(captures)" -ge 6 ]'
    echo captures=$(captures)
    if [ "$mode" = burst-destroy ]; then
      xdotool windowclose "$win"
    else
      # The server that with-xvfb.sh started for this script.
      kill "$XSERVER_PID"
    fi
  fi
  ;;
follow | scale)
  wait_until 'traced "\"event\":\"firstframe\""'
  # What the host window opened at, and the screen and menu bar the program made of it.
  eval "$(xdotool getwindowgeometry --shell "$win")"
  echo opened=${WIDTH}x$HEIGHT
  # The sizes the window's icon property carries.
  echo icons=$(xprop -id "$win" _NET_WM_ICON | sed -n 's/.*Icon (\([0-9]*\) x \([0-9]*\)).*/\1x\2/p' | sort -n)
  sed -n 's/.*"event":"screen","width":\([0-9]*\),"height":\([0-9]*\),"dpi":\([0-9]*\).*/screen=\1x\2 dpi=\3/p' "$trace" | head -n 1
  grep '"event":"create"' "$trace" | grep '"class":"#MenuBar"' | head -n 1 |
    sed -n 's/.*"rect":\[-*[0-9]*,\(-*[0-9]*\),-*[0-9]*,\(-*[0-9]*\)\].*/bar=\1,\2/p'
  if [ "$mode" = follow ]; then
    # The launcher hears that the program is up once its first frame is shown.
    sleep 0.5
    printf 'startup=%s\n' "$(grep -v '^ready$' "$work/startup.txt")"
    kill $lpid 2>/dev/null
    # The pixel at the host window's bottom right corner: the soft keys' bar, wherever the
    # window's edge now is.
    corner() {
      timeout 20 import -window "$win" -depth 8 -crop 1x1+$(($1 - 2))+$(($2 - 2)) txt:- 2>/dev/null |
        sed -n 's/^[0-9]*,[0-9]*: *(\([0-9,]*\)).*/rgb(\1)/p'
    }
    # At the server's top left corner, so that each size is on the server's screen.
    xdotool windowmove --sync "$win" 0 0
    for size in 800x500 460x700; do
      xdotool windowsize "$win" ${size%x*} ${size#*x}
      if wait_until "traced '\"event\":\"screen\",\"width\":${size%x*},\"height\":${size#*x},'"; then
        sleep 0.5
        echo resized$size=$(corner ${size%x*} ${size#*x})
      else
        echo resized$size=none
      fi
    done
  fi
  xdotool windowfocus --sync "$win" 2>/dev/null
  xdotool key Escape
  ;;
pixels)
  wait_until 'traced "\"event\":\"firstframe\""'
  # The picture: the camera's 4:3 frame fitted in the preview area, which the video window covers.
  # The preview fills the dialog, which the shell fits between the caption (where the video
  # window's first place puts its top) and the menu bar.
  rect_of() {
    grep '"event":"create"' "$trace" | grep "\"class\":\"$1\"" | head -n 1 |
      sed -n "s/.*\"rect\":\[\(-*[0-9]*\),\(-*[0-9]*\),\(-*[0-9]*\),\(-*[0-9]*\)\].*/$2/p"
  }
  eval "$(rect_of '#MenuBar' 'l=\1 b=\2 r=\3')"
  eval "$(rect_of CamglimpseVideo 't=\2')"
  w=$((r - l)); h=$((w * 480 / 640))
  [ $h -gt $((b - t)) ] && { h=$((b - t)); w=$((h * 640 / 480)); }
  px=$((l + (r - l - w) / 2)); py=$((t + (b - t - h) / 2))
  # The pixel at screen point ($2, $3) of the host window shown at scale $1.
  pixel() {
    timeout 20 import -window "$win" -depth 8 -crop 1x1+$(awk -v s="$1" -v x="$2" 'BEGIN {printf "%d", x * s}')+$(awk -v s="$1" -v y="$3" 'BEGIN {printf "%d", y * s}') txt:- 2>/dev/null |
      sed -n 's/^[0-9]*,[0-9]*: *(\([0-9,]*\)).*/rgb(\1)/p'
  }
  # Row 1 of the pattern's 30 holds the bars: white, then yellow, each a seventh of the width.
  sample() {
    echo white$1=$(pixel "$2" $((px + w / 14)) $((py + h / 20)))
    echo yellow$1=$(pixel "$2" $((px + 3 * w / 14)) $((py + h / 20)))
    echo corner$1=$(pixel "$2" 2 2)
  }
  sleep 0.3
  sample 0 1
  xdotool windowsize "$win" 240 320
  sleep 1
  sample 1 0.5
  xdotool windowsize "$win" 480 640
  sleep 1
  sample 2 1
  tap_key 0
  ;;
*)
if [ "$mode" = camera ]; then
  # No message box: the graph came up.
  if traced '"event":"messagebox"'; then echo box=1; else echo box=0; fi
  if [ -n "$win" ]; then
    echo capture_taps=$(capture_until 'tap_key 1' 1)
    if wait_until 'traced "\"id\":32773" && [ -s "$work/root/Camglimpse0.jpg" ]'; then echo still=1; else echo still=0; fi
    for n in 1 2; do
      tap_key 1
      if wait_until "[ -s \"$work/root/Camglimpse$n.jpg\" ]"; then echo still$n=1; else echo still$n=0; fi
    done
    tap_key 0
  fi
else
  if wait_until 'traced "\"event\":\"messagebox\""'; then echo box=1; else echo box=0; fi
  if [ -n "$win" ]; then
    win=$(find_window)
    xdotool windowfocus --sync "$win" 2>/dev/null
    xdotool key --window "$win" Return
    # The dialog runs its own loop once the box's window is gone.
    wait_until 'traced "\"event\":\"destroy\".*\"#MessageBox\""'
    tap_key 0
  fi
fi
  ;;
esac

# Ends on its own, or is asked to with SIGTERM after 30 s; one that does not end 10 s after that
# is said to hang, with what each of its threads waits in, and killed.
n=0
while kill -0 $pid 2>/dev/null; do
  n=$((n + 1))
  if [ $n -eq 300 ]; then kill $pid; fi
  if [ $n -gt 400 ]; then
    echo hung=1
    for t in /proc/$pid/task/*; do echo "thread $(cat $t/comm 2>/dev/null) in $(cat $t/wchan 2>/dev/null)"; done
    kill -KILL $pid
    break
  fi
  sleep 0.1
done
wait $pid
echo exit=$?
if [ -e "$work/dbus-launched" ]; then echo bus_started=1; else echo bus_started=0; fi

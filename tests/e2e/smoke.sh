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
#   fit:      the screen chosen from the desktop: launched as a desktop launches it (a start-up
#             id, whose messages LISTENER prints), then the window resized to 1920x1080 and to
#             320x320 with xdotool, the picture measured at each size (see `measure`); at
#             320x320 "Capture" is clicked where it shows; ends with Esc.
#   desktop:  the same under a window manager (openbox): maximised and made full screen by the
#             window manager, Esc leaves full screen, F11 enters it, "Capture" clicked and Space
#             pressed there each take a still, F11 leaves it, Esc ends the program.
#   scale:    the screen chosen at the desktop's scale (GDK_SCALE in the environment, XFT_DPI for
#             the X resource Xft.dpi, or the server's -dpi), the window's screenshot left in
#             window.png; Esc ends it.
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
fit | desktop)
  fixed=""
  cameras=testpattern
  # A launcher's start-up id, with the characters its message must escape.
  launch='smoke launch"1\'
  "$listener" >"$work/startup.txt" 2>&1 &
  lpid=$!
  n=0
  while ! grep -q '^ready$' "$work/startup.txt" 2>/dev/null && [ $n -lt 100 ]; do n=$((n + 1)); sleep 0.1; done
  if [ "$mode" = desktop ]; then
    openbox >"$work/openbox.log" 2>&1 &
    wmpid=$!
    # Up once it has taken the root window's redirection (a second manager would be refused).
    n=0
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || [ $n -gt 100 ]; do n=$((n + 1)); sleep 0.1; done
  fi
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

# The window manager's state of the window: what of maximised and full screen it holds.
state() {
  xprop -id "$win" _NET_WM_STATE 2>/dev/null |
    sed -n 's/.*= *//p' | tr ',' '\n' | sed -n 's/ *_NET_WM_STATE_\(FULLSCREEN\|MAXIMIZED_HORZ\|MAXIMIZED_VERT\)/\1/p' |
    sort | tr '\n' ' ' | sed 's/ $//; s/^$/normal/'
}

# The screen's size, and the screen rectangle of the first window of class $1 as traced.
screen_size() {
  sed -n 's/.*"event":"screen","width":\([0-9]*\),"height":\([0-9]*\).*/sw=\1 sh=\2/p' "$trace" | head -n 1
}
rect_of() {
  grep '"event":"create"' "$trace" | grep "\"class\":\"$1\"" | head -n 1 |
    sed -n "s/.*\"rect\":\[\(-*[0-9]*\),\(-*[0-9]*\),\(-*[0-9]*\),\(-*[0-9]*\)\].*/$2/p"
}

# Once the window has settled at a new size, a screenshot of it (shot$1.png) and what it shows:
# the window's size, the picture's box in it (what is not the dark background around it), and
# the share of the picture's width, in thousandths, that the preview's white bar takes, counted
# on the row where smoke.sh's pixels mode reads it.
measure() {
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$win")"
  timeout 20 import -window "$win" "$work/shot$1.png" 2>/dev/null
  box=$(convert "$work/shot$1.png" -bordercolor 'rgb(16,16,16)' -border 1 -trim -format '%w %h %X %Y' info: 2>/dev/null)
  set -- "$1" $box
  bw=$2 bh=$3 bx=$(($4 - 1)) by=$(($5 - 1))
  eval "$(screen_size)"
  eval "$(rect_of '#MenuBar' 'l=\1 b=\2 r=\3')"
  eval "$(rect_of CamglimpseVideo 't=\2')"
  w=$((r - l)); h=$((w * 480 / 640))
  [ $h -gt $((b - t)) ] && { h=$((b - t)); w=$((h * 640 / 480)); }
  py=$((t + (b - t - h) / 2 + h / 20))
  row=$((by + (2 * py + 1) * bh / (2 * sh)))
  white=$(convert "$work/shot$1.png" -crop "${bw}x1+$bx+$row" -depth 8 txt:- 2>/dev/null |
    sed -n 's/^[0-9]*,[0-9]*: *(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1 \2 \3/p' |
    awk '$1 >= 187 && $1 <= 195 && $2 >= 187 && $2 <= 195 && $3 >= 187 && $3 <= 195 { n++ } END { print n + 0 }')
  echo "window$1=${WIDTH}x$HEIGHT box$1=${bw}x$bh+$bx+$by share$1=$((white * 1000 / bw))"
}

# Clicks "Capture" where it shows in screenshot $1's picture box.
click_capture() {
  eval "$(screen_size)"
  eval "$(rect_of '#MenuBar' 'l=\1 t=\2 r=\3 b=\4')"
  x=$((bx + (2 * (l + 3 * (r - l) / 4) + 1) * bw / (2 * sw)))
  y=$((by + (t + b + 1) * bh / (2 * sh)))
  xdotool mousemove --window "$win" $x $y click 1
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
fit | desktop | scale)
  wait_until 'traced "\"event\":\"firstframe\""'
  # What the host window opened at, and the screen and menu bar the program made of it.
  eval "$(xdotool getwindowgeometry --shell "$win")"
  echo opened=${WIDTH}x$HEIGHT
  # The sizes the window's icon property carries.
  echo icons=$(xprop -id "$win" _NET_WM_ICON | sed -n 's/.*Icon (\([0-9]*\) x \([0-9]*\)).*/\1x\2/p' | sort -n)
  sed -n 's/.*"event":"screen","width":\([0-9]*\),"height":\([0-9]*\),"dpi":\([0-9]*\).*/screen=\1x\2 dpi=\3/p' "$trace" | head -n 1
  grep '"event":"create"' "$trace" | grep '"class":"#MenuBar"' | head -n 1 |
    sed -n 's/.*"rect":\[-*[0-9]*,\(-*[0-9]*\),-*[0-9]*,\(-*[0-9]*\)\].*/bar=\1,\2/p'
  # The window as the X server shows it.
  [ "$mode" = scale ] && { sleep 0.5; timeout 20 import -window "$win" "$work/window.png" 2>/dev/null; }
  if [ "$mode" = fit ]; then
    # The launcher hears that the program is up once its first frame is shown.
    sleep 0.5
    printf 'startup=%s\n' "$(grep -v '^ready$' "$work/startup.txt")"
    kill $lpid 2>/dev/null
    measure 0
    # At the server's top left corner, so that each size is on the server's screen.
    xdotool windowmove --sync "$win" 0 0
    xdotool windowsize "$win" 1920 1080
    measure 1
    xdotool windowsize "$win" 320 320
    measure 2
    echo capture_taps=$(capture_until 'click_capture 2' 1)
    if wait_until '[ -s "$work/root/Camglimpse0.jpg" ]'; then echo still=1; else echo still=0; fi
  elif [ "$mode" = desktop ]; then
    kill $lpid 2>/dev/null
    measure 0
    wmctrl -i -r "$win" -b add,maximized_vert,maximized_horz
    measure 1
    echo maximised=$(state)
    # The window manager's own full-screen request, as its key or menu makes it.
    wmctrl -i -r "$win" -b add,fullscreen
    measure 2
    echo fullscreen2=$(state)
    xdotool windowfocus --sync "$win" 2>/dev/null
    xdotool key Escape
    sleep 1
    echo escaped=$(state)
    if kill -0 $pid 2>/dev/null; then echo running=1; else echo running=0; fi
    xdotool key F11
    measure 3
    echo f11=$(state)
    echo capture_taps=$(capture_until 'click_capture 3' 1)
    if wait_until '[ -s "$work/root/Camglimpse0.jpg" ]'; then echo still=1; else echo still=0; fi
    echo space_presses=$(capture_until 'xdotool key space' 2)
    if wait_until '[ -s "$work/root/Camglimpse1.jpg" ]'; then echo space_still=1; else echo space_still=0; fi
    xdotool key F11
    sleep 1
    echo f11again=$(state)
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
[ -n "${wmpid:-}" ] && kill "$wmpid" 2>/dev/null
if [ -e "$work/dbus-launched" ]; then echo bus_started=1; else echo bus_started=0; fi

#!/bin/sh
# Runs in the QEMU guest, chrooted into the host's root: drives the real program against the
# kernel's vivid capture device, and then against a v4l2loopback device fed MJPEG, in an X server
# of its own and writes what happened, run by run, to the result folder as key=value lines beside
# the stills, stderr and trace, for the host to judge.
# Usage: guest.sh OUT, where OUT holds "config" (written by run.sh).
# shellcheck disable=SC2016 # wait_until evaluates its condition each time: single quotes
out=$1
# shellcheck source=/dev/null # written by run.sh
. "$out/config"
export PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/tmp XDG_RUNTIME_DIR=/tmp/xdg
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

log() {
    read -r up _ </proc/uptime
    echo "vivid-guest: [$up] $*"
}

# Waits until the command $1 succeeds, polling every 0.2 s, for at most $2 seconds of the guest's
# clock (the guest is slow, so a count of polls would stretch); with a third argument, fails
# early once that process has ended.
now() {
    read -r up _ </proc/uptime
    echo "${up%.*}"
}
wait_until() {
    end=$(($(now) + $2))
    while ! eval "$1"; do
        [ "$(now)" -ge $end ] && return 1
        [ -n "${3:-}" ] && ! kill -0 "$3" 2>/dev/null && return 1
        sleep 0.2
    done
    return 0
}

device() { v4l2-ctl --list-devices 2>/dev/null | awk '/^vivid/ { getline; print $1; exit }'; }
# Whether the camera opens (an unplugged one keeps its node but cannot be opened).
opens() { v4l2-ctl -d "${dev:-/dev/video0}" --info >/dev/null 2>&1; }

# vivid, loaded by the initramfs, registers its node in a moment.
if wait_until '[ -n "$(device)" ]' 20; then log "vivid is there"; fi

# The X server, on a display of its own.
Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >"$out/xvfb.txt" 2>&1 &
xvfb=$!
export DISPLAY=:7
if ! wait_until 'xdotool getdisplaygeometry >/dev/null 2>&1' 60 $xvfb; then
    log "the X server did not start"
    echo "xserver=0" >"$out/guest.txt"
    exit 1
fi
echo "xserver=1" >"$out/guest.txt"
dev=$(device)
echo "device=${dev:-none}" >>"$out/guest.txt"
v4l2-ctl -d "${dev:-/dev/video0}" --all --list-formats-ext >"$out/device.txt" 2>&1
log "X server up"

ctl() { v4l2-ctl -d "${dev:-/dev/video0}" "$@"; }

# One frame of the device as it is set now, into raw$1.bin beside its format, raw$1-format.txt.
raw() {
    ctl --get-fmt-video >"$dir/raw$1-format.txt" 2>&1
    ctl --stream-mmap --stream-count=1 --stream-to="$dir/raw$1.bin" >>"$dir/raw.txt" 2>&1 ||
        log "run $name: no frame of the device's own"
}

# One run of the program. $1 names the run (its folder under OUT), $2 is the pixel-format
# setting ("-" for none), $3 what the run does besides two stills:
#   replug      unplug and replug the camera while the program runs
#   busy        another program streams the camera when the program starts, and stops later
#   error       the driver fails its first buffer request: the program says so, shows its
#               start-up message and runs on without a camera
#   large       the TV input, left by another program at twice its picture's size
#   oddwidth    the HDMI input at 1366x768
#   range       the stream's colour range changes to full between the two stills
#   interlaced  the HDMI input at 1080i, whose frames come as alternating fields
# and $4 the vivid controls (such as its colour encoding) the run streams with.
run() {
    name=$1
    dir=$out/$name
    mkdir -p "$dir/root"
    res=$dir/result.txt
    : >"$res"
    trace=$dir/trace.jsonl
    what=${3:-}
    log "run $name: formats $2 $what"
    # The device as the run needs it: each run chooses its input, then sets its controls (the
    # runs after it set them back).
    input=0
    case $what in large) input=1 ;; oddwidth | interlaced) input=3 ;; esac
    ctl -i $input >"$dir/setup.txt" 2>&1
    if [ -n "${4:-}" ]; then
        ctl -c "$4" >>"$dir/setup.txt" 2>&1 || log "run $name: setting $4 failed"
    fi
    holder=""
    case $what in
        busy)
            v4l2-ctl -d "${dev:-/dev/video0}" --stream-mmap --stream-count=100000 >/dev/null 2>&1 &
            holder=$!
            wait_until 'ctl --get-fmt-video >/dev/null 2>&1 && ! ctl -v width=640,height=480 >/dev/null 2>&1' 20
            ;;
        error) ctl -c inject_vidioc_reqbufs_error=1 >>"$dir/setup.txt" 2>&1 ;;
        large) ctl -v width=1440,height=1152 >>"$dir/setup.txt" 2>&1 ;;
        oddwidth) ctl --set-dv-bt-timings index=54 >>"$dir/setup.txt" 2>&1 ;;
        interlaced) ctl --set-dv-bt-timings index=13 >>"$dir/setup.txt" 2>&1 ;;
    esac
    formats=$2
    [ "$formats" = - ] && formats=""
    env CAMGLIMPSE_V4L2_FORMATS="$formats" CAMGLIMPSE_DISPLAY=sdl CAMGLIMPSE_TRACE="$trace" \
        CAMGLIMPSE_ROOT="$dir/root" CAMGLIMPSE_CAMERAS=v4l2 SDL_VIDEODRIVER=x11 \
        "$BINARY" 2>"$dir/stderr.txt" &
    pid=$!

    traced() { grep -q "$1" "$trace" 2>/dev/null; }
    still() { [ -s "$dir/root/Camglimpse$1.jpg" ]; }
    stderr_lines() { wc -l <"$dir/stderr.txt"; }
    window() { xdotool search --onlyvisible --pid $pid 2>/dev/null | tail -n 1; }
    # Taps the soft key $1 (0 = "Exit", 1 = "Capture") of the menu bar at the bottom of the
    # emulated screen (480x640 at 192 dpi), which is scaled to fit the host window and centred.
    tap() {
        win=$(window)
        [ -n "$win" ] || return 1
        eval "$(xdotool getwindowgeometry --shell "$win")"
        xy=$(awk -v W="$WIDTH" -v H="$HEIGHT" -v k="$1" 'BEGIN {
            sw = 480; sh = 640; bar = int((26 * 192 + 48) / 96);
            s = W / sw; if (H / sh < s) s = H / sh;
            ox = int((W - sw * s) / 2); oy = int((H - sh * s) / 2);
            printf "%d %d", ox + (sw / 4 + k * sw / 2) * s, oy + (sh - bar / 2) * s }')
        # shellcheck disable=SC2086 # two coordinates
        xdotool mousemove --window "$win" $xy click 1
    }
    # The preview as the window shows it, losslessly: the X server's own pixels of the
    # program's window, beside the still $1 it was taken after.
    shot() {
        win=$(window)
        [ -n "$win" ] && import -window "$win" "$dir/preview$1.png" 2>>"$dir/shots.txt"
    }
    # Taps "Capture" until the still $1 is there, at most $2 times, $3 seconds apart.
    capture() {
        i=0
        while [ $i -lt "$2" ]; do
            i=$((i + 1))
            tap 1
            wait_until "still $1" "$3" $pid && return 0
        done
        return 1
    }

    # Each step needs the one before; a run that fails early ends early, so the guest's time
    # bound is left for the runs after it.
    going=0
    if wait_until 'traced "\"class\":\"#MenuBar\"" && [ -n "$(window)" ]' 120 $pid; then
        echo "window=1" >>"$res"
        going=1
    else
        echo "window=0" >>"$res"
    fi
    if [ "$what" = error ]; then
        # The message comes after the dialog's menu bar: waited for, then answered.
        if [ "$going" = 1 ] && wait_until 'traced "\"event\":\"messagebox\""' 60 $pid; then
            echo "messagebox=1" >>"$res"
            win=$(window)
            xdotool windowfocus --sync "$win" 2>/dev/null
            xdotool key --window "$win" Return
            wait_until 'traced "\"event\":\"destroy\".*\"#MessageBox\""' 20 $pid
        else
            echo "messagebox=0" >>"$res"
        fi
        # Without a camera a Capture writes nothing, and the program goes on.
        tap 1
        sleep 4
        if still 0; then echo "still0=1" >>"$res"; else echo "still0=0" >>"$res"; fi
        going=0
    elif traced '"event":"messagebox"'; then echo "messagebox=1" >>"$res"; else echo "messagebox=0" >>"$res"; fi
    if [ "$what" = busy ]; then
        # The other program lets go once the program has said it could not start the camera.
        if wait_until 'grep -q "could not start" "$dir/stderr.txt"' 60 $pid; then echo "said_busy=1" >>"$res"; else echo "said_busy=0" >>"$res"; fi
        sleep 2
        kill "$holder" 2>/dev/null
        wait "$holder" 2>/dev/null
        holder=""
    fi
    # A tap that comes before the program reads input may be lost: tap again.
    if [ "$what" = error ]; then
        :
    elif [ "$going" = 1 ] && capture 0 5 20; then echo "still0=1" >>"$res"; else echo "still0=0" >>"$res" && going=0; fi
    [ "$going" = 1 ] && shot 0
    # The format the program set on the device, as the device itself reports it.
    v4l2-ctl -d "${dev:-/dev/video0}" --get-fmt-video >"$dir/format.txt" 2>&1
    if [ "$what" = range ]; then
        # Full range from now on, while the program streams: its next still must follow.
        ctl -c quantization=1 >>"$dir/setup.txt" 2>&1
        sleep 2
    fi
    if [ "$going" = 1 ] && capture 1 3 20; then echo "still1=1" >>"$res"; else echo "still1=0" >>"$res" && going=0; fi
    [ "$going" = 1 ] && shot 1
    log "run $name: stills taken"
    ctl --get-fmt-video >"$dir/format-last.txt" 2>&1

    if [ "${3:-}" = replug ] && [ "$going" = 1 ]; then
        # vivid's disconnect control unplugs the camera: every open file of it fails with
        # ENODEV and it cannot be opened; the last file to close plugs it in again. An open file
        # of our own keeps it away until we close it.
        exec 3<>"${dev:-/dev/video0}"
        before=$(stderr_lines)
        log "run $name: unplug"
        if v4l2-ctl -d "${dev:-/dev/video0}" -c disconnect=1 >>"$dir/replug.txt" 2>&1; then
            echo "disconnect=1" >>"$res"
        else
            echo "disconnect=0" >>"$res"
        fi
        if wait_until '! opens' 10; then echo "gone=1" >>"$res"; else echo "gone=0" >>"$res"; fi
        sleep 2
        # While the camera is away, "Capture" writes nothing.
        tap 1
        sleep 4
        if still 2; then echo "still_while_gone=1" >>"$res"; else echo "still_while_gone=0" >>"$res"; fi
        echo "lines_when_gone=$(($(stderr_lines) - before))" >>"$res"
        if kill -0 $pid 2>/dev/null; then echo "alive_when_gone=1" >>"$res"; else echo "alive_when_gone=0" >>"$res"; fi
        # The program lets go of the gone camera (else it could never come back).
        held=0
        for f in "/proc/$pid/fd"/*; do
            case $(readlink "$f") in /dev/video*) held=$((held + 1)) ;; esac
        done
        echo "held_when_gone=$held" >>"$res"
        before=$(stderr_lines)
        log "run $name: replug"
        exec 3<&-
        if wait_until 'opens' 10; then echo "returned=1" >>"$res"; else echo "returned=0" >>"$res"; fi
        # The program reopens the camera by itself; "Capture" works again.
        if capture 2 5 4; then echo "still_after_return=1" >>"$res"; else echo "still_after_return=0" >>"$res"; fi
        echo "lines_when_back=$(($(stderr_lines) - before))" >>"$res"
        v4l2-ctl -d "${dev:-/dev/video0}" --get-fmt-video >"$dir/format-after-return.txt" 2>&1
    fi

    log "run $name: exit"
    tap 0
    if wait_until '! kill -0 $pid 2>/dev/null' 60; then
        wait $pid
        echo "exit=$?" >>"$res"
    else
        kill -9 $pid
        wait $pid
        echo "exit=hung" >>"$res"
    fi
    # The device's own samples, one frame in the format the program left set and its colour
    # fields as they are now (as for the last still), for the host to decode by the textbook and
    # hold the stills and the preview against; for the range run also as they were at first.
    raw 1
    if [ "$what" = range ]; then
        ctl -c quantization=0 >>"$dir/setup.txt" 2>&1
        raw 0
    fi
    log "run $name: done"
}

# The loopback device once something feeds it: its node while it offers capture.
loopback_device() {
    v4l2-ctl --list-devices 2>/dev/null | awk '/^Loopback/ { getline; print $1; exit }'
}
loopback_captures() {
    v4l2-ctl -d "$1" --info 2>/dev/null | sed -n '/Device Caps/,$p' | grep -q 'Video Capture'
}
writer=""
# Unloads vivid, so that the loopback is the first camera, and feeds the loopback MJPEG frames
# of vivid's colour bars at 15 frames per second.
start_loopback() {
    if ! rmmod vivid 2>>"$out/loopback.txt"; then
        log "vivid would not unload"
        return 1
    fi
    dev=$(loopback_device)
    [ -n "$dev" ] || return 1
    python3 "$(dirname "$0")/loopback-writer.py" "$dev" 15 "$out/bars.jpg" >>"$out/loopback.txt" 2>&1 &
    writer=$!
    wait_until 'loopback_captures "$dev"' 30 $writer
}

for r in $RUNS; do
    IFS=: read -r name formats what controls <<EOF
$r
EOF
    if [ "$name" = loopback ]; then
        log "run $name: unload vivid, feed the loopback"
        if start_loopback; then
            echo "loopback=1" >>"$out/guest.txt"
        else
            echo "loopback=0" >>"$out/guest.txt"
            continue
        fi
    fi
    [ "$what" = range ] && controls=quantization=0  # it changes the range while streaming
    run "$name" "$formats" "$what" "$controls"
    if [ -n "$controls" ]; then
        # Back to the defaults for the runs after it.
        v4l2-ctl -d "${dev:-/dev/video0}" -c "$(echo "$controls" | sed 's/=[0-9]*/=0/g')" >/dev/null 2>&1
    fi
done
[ -n "$writer" ] && kill "$writer"
kill $xvfb
wait $xvfb
echo "done=1" >>"$out/guest.txt"
log "all runs done"

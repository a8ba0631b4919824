#!/usr/bin/env bash
# Start-up time: from exec to the first camera frame on the screen, for the release build with the
# SDL display in Xvfb and the 640x480 test-pattern camera. Starts the program 20 times, reads the
# "firstframe" trace event of each start, kills it, and reports every start and the median.
# The time is taken two ways: on the boot-time clock from just before the exec (launcher) to the
# moment the frame was presented, and as the program itself traces it from its start time in
# /proc/self/stat (which the kernel keeps in 10 ms ticks).
#
#   bench/startup.sh [path/to/Camglimpse] [starts]
set -euo pipefail
bin=${1:-build/bench/app/Camglimpse}
starts=${2:-20}
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
work=$(mktemp -d)
trap 'kill $xpid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display python3 - "$bin" "$starts" "$work" <<'PY'
import json, os, signal, statistics, subprocess, sys, time
exe, starts, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
launcher, own = [], []
for i in range(starts):
    trace = os.path.join(work, "trace-%d" % i)
    env = dict(os.environ, CAMGLIMPSE_DISPLAY="sdl", CAMGLIMPSE_CAMERAS="testpattern",
               CAMGLIMPSE_PATTERN_SIZE="640x480", CAMGLIMPSE_PATTERN_FPS="30",
               CAMGLIMPSE_TRACE=trace, CAMGLIMPSE_ROOT=os.path.join(work, "root"))
    t0 = time.clock_gettime_ns(time.CLOCK_BOOTTIME)
    p = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    event, deadline = None, time.monotonic() + 10
    while event is None and time.monotonic() < deadline and p.poll() is None:
        time.sleep(0.005)
        try:
            with open(trace) as f:
                for line in f:
                    if '"event":"firstframe"' in line:
                        event = json.loads(line)
        except FileNotFoundError:
            pass
    p.send_signal(signal.SIGKILL)
    p.wait()
    if event is None:
        sys.exit("start %d: no firstframe event in the trace" % (i + 1))
    launcher.append((event["bootTimeNs"] - t0) / 1e6)
    own.append(event["sinceStartMs"])
    print("start %2d: %6.1f ms (traced by the program: %6.1f ms)" % (i + 1, launcher[-1], own[-1]),
          file=sys.stderr)
print("first frame on screen after exec: median %.1f ms, min %.1f, max %.1f over %d starts "
      "(program's own trace: median %.1f ms)" % (statistics.median(launcher), min(launcher),
      max(launcher), starts, statistics.median(own)))
PY

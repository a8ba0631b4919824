#!/usr/bin/env bash
# Capture in a full root folder against an empty one, as a script drives it: the real program,
# headless, with the 640x480 test pattern at FPS frames a second (30, a webcam's rate, where each
# still waits for its own frame; 240 leaves the program's own work to show); CAPTURES "key F2"
# lines are written to its input FIFO at once (a burst, where the search for a free name shows),
# and the time from that write to the last of those stills renamed into place is taken, with the
# program's CPU time over the same span less what it spends idle (the preview) in as long. Rounds
# alternate an empty folder and one holding FILLED stills (Camglimpse0.jpg ...), so that a machine
# busy elsewhere weighs on both alike; every round is printed, then the medians and their ratio.
#
#   bench/full-folder-burst.sh [path/to/Camglimpse] [filled] [rounds] [captures] [fps]
#   bench/full-folder-burst.sh build/bench/app/Camglimpse 30000 5 30 30
set -euo pipefail
bin=${1:-build/bench/app/Camglimpse}
filled=${2:-30000}
rounds=${3:-5}
captures=${4:-30}
fps=${5:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$bin" "$filled" "$rounds" "$captures" "$fps" "$work" <<'PY'
import os, shutil, statistics, subprocess, sys, time
exe, work = sys.argv[1], sys.argv[6]
filled, rounds, captures, fps = (int(a) for a in sys.argv[2:6])
tick = os.sysconf("SC_CLK_TCK")

def cpu_ms(pid):  # user and system time of the whole process
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / tick

def count(path, text):
    try:
        with open(path) as f:
            return f.read().count(text)
    except FileNotFoundError:
        return 0

def wait_for(path, text, n, proc, limit=120):
    until = time.monotonic() + limit
    while count(path, text) < n:
        if proc.poll() is not None or time.monotonic() > until:
            sys.exit("the program ended or stalled before %d of %r" % (n, text))
        time.sleep(0.002)

def run(stills):
    root = os.path.join(work, "root")
    shutil.rmtree(root, ignore_errors=True)
    os.mkdir(root, 0o700)
    for i in range(stills):
        open(os.path.join(root, "Camglimpse%d.jpg" % i), "w").close()
    # On disk before the run: its first fsync would otherwise wait for all of them.
    os.sync()
    fifo, trace = os.path.join(work, "input"), os.path.join(work, "trace.jsonl")
    for p in (fifo, trace):
        if os.path.exists(p):
            os.remove(p)
    os.mkfifo(fifo)
    env = dict(os.environ, CAMGLIMPSE_DISPLAY="headless", CAMGLIMPSE_CAMERAS="testpattern",
               CAMGLIMPSE_PATTERN_SIZE="640x480", CAMGLIMPSE_PATTERN_FPS=str(fps),
               CAMGLIMPSE_INPUT=fifo, CAMGLIMPSE_TRACE=trace, CAMGLIMPSE_ROOT=root)
    p = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(trace, '"#MenuBar"', 1, p)
    # The preview running and the folder read (a second and more for 100,000 names on a busy
    # machine), as in a run that has been up a while.
    time.sleep(1.5 + stills / 25000.0)
    c0, t0 = cpu_ms(p.pid), time.monotonic()
    time.sleep(1.0)
    idle = (cpu_ms(p.pid) - c0) / ((time.monotonic() - t0) * 1000.0)
    with open(fifo, "w") as f:
        c0, t0 = cpu_ms(p.pid), time.monotonic()
        f.write("key F2\n" * captures)
    wait_for(trace, '"event":"still-written"', captures, p)
    t1, c1 = time.monotonic(), cpu_ms(p.pid)
    with open(fifo, "w") as f:
        f.write("key Escape\n")
    p.wait(timeout=60)
    wall = (t1 - t0) * 1000.0
    return wall / captures, max(0.0, (c1 - c0) - idle * wall) / captures

results = {0: [], filled: []}
for r in range(rounds):
    for stills in (0, filled):
        per, cpu = run(stills)
        results[stills].append((per, cpu))
        print("round %d, %6d stills in the folder: %6.2f ms per capture to the %dth still, "
              "CPU %6.2f ms per capture" % (r + 1, stills, per, captures, cpu), flush=True)
m = {k: (statistics.median(x[0] for x in v), statistics.median(x[1] for x in v))
     for k, v in results.items()}
print("at %d fps, median: empty %.2f ms (CPU %.2f), %d stills %.2f ms (CPU %.2f): "
      "%.2fx the empty folder (CPU %.2fx)" % (fps, m[0][0], m[0][1], filled, m[filled][0], m[filled][1],
                       m[filled][0] / m[0][0], m[filled][1] / max(m[0][1], 1e-9)))
PY

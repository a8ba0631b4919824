#!/bin/sh
# Runs the program headless and drives it through its input FIFO as a time-lapse script would:
# "key F2" twice, each once the last still is there, then "key Escape". Reports what happened as
# key=value lines on stdout. Usage: scripted.sh PROGRAM WORKDIR
prog=$1
work=$2
fifo=$work/input
trace=$work/trace.jsonl
rm -f "$fifo" "$trace"
mkfifo "$fifo" || exit 1
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
CAMGLIMPSE_DISPLAY=headless CAMGLIMPSE_INPUT=$fifo CAMGLIMPSE_TRACE=$trace \
  CAMGLIMPSE_ROOT=$work/root CAMGLIMPSE_CAMERAS=testpattern "$prog" 2>"$work/stderr.txt" &
pid=$!

wait_limit=600
. "$(dirname "$0")/lib.sh"
# One line to the program; bounded, so a program that is gone cannot hold the script.
send() { timeout 10 sh -c "echo '$1' > '$fifo'"; }

# The soft keys answer once the menu bar is there.
if wait_until 'traced "\"class\":\"#MenuBar\""'; then echo bar=1; else echo bar=0; fi
for still in 0 1; do
  send "key F2"
  if wait_until "[ -s \"$work/root/Camglimpse$still.jpg\" ]"; then echo still$still=1; else echo still$still=0; fi
done
send "key Escape"
# Asked to end with SIGTERM after 30 s, and killed (said to hang) 10 s after that.
n=0
while kill -0 $pid 2>/dev/null; do
  n=$((n + 1))
  if [ $n -eq 300 ]; then kill $pid; fi
  if [ $n -gt 400 ]; then echo hung=1; kill -KILL $pid; break; fi
  sleep 0.1
done
wait $pid
echo exit=$?

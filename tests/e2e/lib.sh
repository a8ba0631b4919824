# What the end-to-end scripts share; sourced once the program runs ($pid) with its trace ($trace).

# Waits until the command $1 succeeds, up to $wait_limit tenths of a second (30 s unless set);
# fails when the program ends first.
wait_until() {
  waited=0
  while ! eval "$1"; do
    waited=$((waited + 1))
    if [ $waited -gt "${wait_limit:-300}" ] || ! kill -0 $pid 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 0
}

traced() { grep -q "$1" "$trace" 2>/dev/null; }

# How many "Capture" commands the trace holds.
captures() {
  count=$(grep -c '"id":32773' "$trace" 2>/dev/null)
  echo "${count:-0}"
}

# Runs the command $1 (a key or a tap on "Capture") until the trace holds $2 "Capture" commands,
# at most five times: what reaches the window before the program reads input may be lost. Prints
# how many times it ran.
capture_until() {
  tries=0
  while [ "$(captures)" -lt "$2" ] && [ $tries -lt 5 ]; do
    tries=$((tries + 1))
    eval "$1"
    n=0
    while [ "$(captures)" -lt "$2" ] && [ $n -lt 20 ]; do n=$((n + 1)); sleep 0.1; done
  done
  echo $tries
}

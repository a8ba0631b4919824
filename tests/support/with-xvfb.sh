#!/bin/sh
# Runs a command in an X virtual framebuffer server of its own and ends the server afterwards.
#   with-xvfb.sh 'SERVER OPTIONS' COMMAND [ARG...]
# The command gets DISPLAY, and XSERVER_PID for a test that ends the server itself. Its exit
# status is this script's; 125 means the server could not be started.
#
# The server chooses a free display number on its own and writes it to a file once it takes
# connections (-displayfd), so runs started at the same moment never race for a number, and there
# is no start-up signal that could arrive before anyone waits for it.
options=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX") || exit 125
# shellcheck disable=SC2086 # the options are words for the server
Xvfb -displayfd 3 -nolisten tcp $options 3>"$dir/display" >"$dir/log" 2>&1 &
xpid=$!
n=0
until grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
  n=$((n + 1))
  if [ $n -gt 200 ] || ! kill -0 $xpid 2>/dev/null; then
    echo "with-xvfb: the X server did not start:" >&2
    cat "$dir/log" >&2
    kill $xpid 2>/dev/null
    rm -rf "$dir"
    exit 125
  fi
  sleep 0.05
done
DISPLAY=:$(cat "$dir/display") XSERVER_PID=$xpid "$@"
status=$?
kill $xpid 2>/dev/null
wait $xpid 2>/dev/null
rm -rf "$dir"
exit $status

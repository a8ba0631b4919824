#!/bin/sh
# Checks that a program is built hardened as Debian builds its packages: position-independent,
# its relocations resolved at start and then read-only, a stack protector, and (with --fortify,
# for optimised builds) the checked forms of the string and memory calls.
# Usage: check_hardening.sh [--fortify] PROGRAM. Exit 77 (skipped) without readelf.
fortify=0
if [ "$1" = "--fortify" ]; then fortify=1; shift; fi
program=$1
command -v readelf >/dev/null 2>&1 || { echo "readelf is not installed"; exit 77; }
[ -f "$program" ] || { echo "no program at $program"; exit 1; }
fail=0
check() { if ! eval "$1"; then echo "not so ($2): $1"; fail=1; fi; }

check 'readelf -h "$program" | grep -q "Type: *DYN"' "position-independent"
check 'readelf -lW "$program" | grep -q GNU_RELRO' "read-only relocations"
check 'readelf -dW "$program" | grep -Eq "\((FLAGS|FLAGS_1)\).*[^_]NOW"' "bound at start"
# The dynamic symbols stay when the program is stripped.
check 'readelf --dyn-syms -W "$program" | grep -q " __stack_chk_fail"' "stack protector"
if [ $fortify -eq 1 ]; then
  check 'readelf --dyn-syms -W "$program" | grep -Eq " __[a-z0-9_]+_chk(@|$)"' "checked calls"
fi
[ $fail -eq 0 ] && echo "hardened: $program"
exit $fail

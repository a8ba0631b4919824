#!/bin/sh
# Installs the build into a scratch prefix as `cmake --install` does for users, checks that each
# file lands where desktops look for it, and validates the menu entry and the metadata there.
# Usage: check_install.sh BUILD_DIR VALIDATE_SCRIPT ID. Exit 77 (skipped) without the validators.
build=$1
validate=$2
id=$3
prefix=$(mktemp -d /tmp/camglimpse-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "install failed"; exit 1; }
fail=0
check() { if ! eval "$1"; then echo "not so: $1"; fail=1; fi; }

check '[ -x "$prefix/bin/Camglimpse" ] && [ -f "$prefix/bin/Camglimpse" ]'
check '[ "$(readlink "$prefix/bin/camglimpse")" = Camglimpse ]'
check '[ -f "$prefix/share/applications/$id.desktop" ]'
check '[ -f "$prefix/share/metainfo/$id.metainfo.xml" ]'
check 'grep -qx "Exec=camglimpse" "$prefix/share/applications/$id.desktop"'
check 'grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop"'
check 'grep -qx "StartupWMClass=$id" "$prefix/share/applications/$id.desktop"'
check '[ -f "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ]'
check 'grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/$id.svg"'
check '[ -s "$prefix/share/doc/camglimpse/copyright" ]'
check '[ -s "$prefix/share/doc/camglimpse/screenshot.png" ]'
check 'zcat "$prefix/share/man/man1/camglimpse.1.gz" | grep -q "^.SH EXIT STATUS"'
check '"$prefix/bin/camglimpse" --version | grep -qx "Camglimpse [0-9.]*"'
for n in 16 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${n}x$n/apps/$id.png
  # A PNG of exactly that size: the width and height fields of its header.
  be=$(printf '0 0 %d %d' $((n / 256)) $((n % 256)))
  check "[ \"\$(od -An -tu1 -j16 -N8 '$png' 2>/dev/null | tr -s ' ')\" = ' $be $be' ]"
done
# The installed program runs: headless with the test-pattern camera and a fresh home, F2
# ("Capture") through its input FIFO once its menu bar is up keeps a still in ~/Pictures/Camglimpse
# with the date it was taken, and F1 ("Exit") ends it.
mkfifo "$prefix/input"
mkdir "$prefix/home"
env -u CAMGLIMPSE_ROOT -u XDG_CONFIG_HOME HOME="$prefix/home" CAMGLIMPSE_DISPLAY=headless \
  CAMGLIMPSE_CAMERAS=testpattern CAMGLIMPSE_INPUT="$prefix/input" CAMGLIMPSE_TRACE="$prefix/trace" \
  timeout 120 "$prefix/bin/camglimpse" 2>"$prefix/stderr" &
pid=$!
n=0
until grep -q '"#MenuBar"' "$prefix/trace" 2>/dev/null || [ $n -gt 600 ]; do n=$((n + 1)); sleep 0.1; done
timeout 10 sh -c "echo 'key F2' > '$prefix/input'"
still=$prefix/home/Pictures/Camglimpse/Camglimpse0.jpg
n=0
until [ -s "$still" ] || [ $n -gt 600 ]; do n=$((n + 1)); sleep 0.1; done
timeout 10 sh -c "echo 'key F1' > '$prefix/input'"
wait $pid
check "[ $? -eq 0 ]"
check '[ -s "$still" ]'
if command -v exiftool >/dev/null 2>&1; then
  check '[ -n "$(exiftool -s3 -DateTimeOriginal "$still")" ]'
fi
check '[ ! -s "$prefix/stderr" ]'; cat "$prefix/stderr"

sh "$validate" "$prefix/share/applications/$id.desktop" "$prefix/share/metainfo/$id.metainfo.xml"
status=$?
[ $status -eq 77 ] && [ $fail -eq 0 ] && exit 77
[ $status -ne 0 ] && fail=1
exit $fail

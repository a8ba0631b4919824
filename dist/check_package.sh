#!/bin/sh
# Builds the Debian package and reads it as a distribution would: its files, its dependencies,
# lintian (no error and no warning), the program's hardening, and appstreamcli compose as a
# software centre's catalogue builder takes it: the catalogue must take the program with its icons.
# Usage: check_package.sh BUILD_DIR ID [--fortify]. Exit 77 (skipped) without the packaging,
# lintian or AppStream tools. --fortify: the build is optimised, so its calls must be checked ones.
build=$1
id=$2
fortify=$3
here=$(dirname "$0")
for tool in cpack dpkg-deb dpkg-shlibdeps file lintian appstreamcli; do
  command -v $tool >/dev/null 2>&1 || { echo "$tool is not installed"; exit 77; }
done
appstreamcli compose --help >/dev/null 2>&1 || { echo "appstreamcli compose is not installed"; exit 77; }
work=$(mktemp -d /tmp/camglimpse-compose-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "not so: $1"; fail=1; fi; }

# Into the build's packages folder, as the README's route does; cpack's work files stay here.
rm -f "$build"/packages/camglimpse_*.deb
(cd "$work" && cpack --config "$build/CPackConfig.cmake") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "cpack failed"; exit 1; }
deb=$(ls "$build"/packages/camglimpse_*.deb 2>/dev/null | head -n 1)
check '[ -n "$deb" ]'
[ -n "$deb" ] || exit 1
dpkg-deb -c "$deb" >"$work/contents"
for f in ./usr/share/doc/camglimpse/copyright ./usr/share/man/man1/camglimpse.1.gz \
  ./usr/share/icons/hicolor/256x256/apps/$id.png ./usr/share/icons/hicolor/scalable/apps/$id.svg \
  ./usr/share/metainfo/$id.metainfo.xml ./usr/share/applications/$id.desktop; do
  check "grep -q ' $f\$' '$work/contents'"
done
for f in ./usr/share/doc/camglimpse/changelog.gz ./usr/share/man/man1/Camglimpse.1.gz; do
  check "grep -q ' $f' '$work/contents'"
done
# The sound server's backend is only recommended: it would bring a whole sound server to a
# machine without one, where a still is taken in silence anyway.
check 'dpkg-deb -f "$deb" Depends | grep -q hicolor-icon-theme'
check '! dpkg-deb -f "$deb" Depends | grep -q libcanberra-pulse'
check 'dpkg-deb -f "$deb" Recommends | grep -q libcanberra-pulse'

# lintian as a distribution's archive runs it: any error or warning fails.
lintian --pedantic -I --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1
status=$?
grep -v 'running with root privileges' "$work/lintian.log"
check "[ $status -eq 0 ]"

mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
sh "$here/check_hardening.sh" $fortify "$work/unpacked/usr/bin/Camglimpse"
check "[ $? -eq 0 ]"

appstreamcli compose --no-net --origin=camglimpse --result-root="$work/out" "$work/unpacked" \
  >"$work/compose.log" 2>&1
status=$?
cat "$work/compose.log"
check "[ $status -eq 0 ]"
catalogue=$(find "$work/out" -name 'camglimpse.xml*' | head -n 1)
check '[ -n "$catalogue" ]'
if [ -n "$catalogue" ]; then
  zcat -f "$catalogue" >"$work/catalogue.xml"
  check "grep -q '<id>$id</id>' '$work/catalogue.xml'"
  # The catalogue's own icons, cut from the package's: 64 and 128 pixels at least.
  check "find '$work/out' -path '*/icons/*/64x64/*' -name '*.png' | grep -q ."
  check "find '$work/out' -path '*/icons/*/128x128/*' -name '*.png' | grep -q ."
fi
# Anything compose refused is in its hints, as errors.
hints=$(find "$work/out" -name '*hints*' | head -n 1)
if [ -n "$hints" ]; then
  zcat -f "$hints" >"$work/hints"
  check "! grep -qi 'error' '$work/hints'"
  grep -i -B2 -A2 'error' "$work/hints" | head -n 20
fi
exit $fail

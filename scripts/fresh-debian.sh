#!/usr/bin/env bash
# Proves the README's set-up on a truly fresh minimal Debian 12: a `debootstrap --variant=minbase`
# system in a folder, the commit cloned into it, and there, as root:
#   1. `bash scripts/run.sh`, headless, up to a still written (F2 through the input FIFO) and the
#      program ended (Esc) with status 0;
#   2. `bash scripts/install-deps.sh package`, the release build and cpack as the README says,
#      lintian (no error, no warning) and the program's hardening; then the package installed on
#      a second fresh system of its own, where a headless run keeps a still;
#   3. `bash scripts/test.sh` (unless --no-tests).
# What each step installs is said as apt counts it. The minimal system is kept as a tarball
# (FRESH_CACHE) and taken from there the next time. Needs root (or sudo), debootstrap and a Debian
# mirror (the first of this machine's apt sources, else deb.debian.org).
# Usage: scripts/fresh-debian.sh [--no-tests]
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
tests=1
if [ "${1:-}" = "--no-tests" ]; then tests=0; fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
work=${FRESH_DIR:-/var/tmp/camglimpse-fresh}
cache=${FRESH_CACHE:-/var/tmp/camglimpse-bookworm-minbase.tgz}
start=$(date +%s)
say() { echo "== fresh Debian: $* ($(($(date +%s) - start)) s)"; }

if ! command -v debootstrap >/dev/null 2>&1; then
  $SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y \
    --no-install-recommends debootstrap
fi
mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
  2>/dev/null | grep -oE 'https?://[^ ]*/debian/?( |$)' | head -n 1 | tr -d ' ' || true)
mirror=${mirror%/}
mirror=${mirror:-http://deb.debian.org/debian}

roots=("$work/root" "$work/package-root")
cleanup() {
  local r m
  for r in "${roots[@]}"; do
    for m in dev/shm dev/pts dev sys proc; do
      if mountpoint -q "$r/$m" 2>/dev/null; then $SUDO umount -l "$r/$m" || true; fi
    done
  done
}
trap cleanup EXIT
cleanup
if grep -q " $work/" /proc/self/mountinfo; then
  echo "something is still mounted under $work; not removing it"
  exit 1
fi
$SUDO rm -rf "$work"
mkdir -p "$work"
if [ ! -s "$cache" ]; then
  say "debootstrap --variant=minbase bookworm from $mirror"
  $SUDO debootstrap --variant=minbase bookworm "$work/bootstrap" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || { tail -n 30 "$work/debootstrap.log"; exit 1; }
  $SUDO rm -rf "$work"/bootstrap/var/cache/apt/archives/*.deb
  $SUDO mkdir -p "$(dirname "$cache")"
  $SUDO tar -C "$work/bootstrap" -czf "$cache.part" . && $SUDO mv "$cache.part" "$cache"
  $SUDO rm -rf "$work/bootstrap"
fi

# fresh DIR: a minimal system of its own in DIR, as a fresh machine has it: its release's updates
# and security fixes in its sources, a name server, and the kernel's file systems.
fresh() {
  local r=$1
  mkdir -p "$r"
  $SUDO tar -C "$r" -xzf "$cache"
  printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb %s bookworm-security main\n' \
    "$mirror" "$mirror" "${mirror%/debian}/debian-security" | $SUDO tee "$r/etc/apt/sources.list" >/dev/null
  $SUDO cp /etc/resolv.conf "$r/etc/resolv.conf"
  $SUDO mount -t proc proc "$r/proc"
  $SUDO mount -t sysfs sys "$r/sys"
  $SUDO mount --bind /dev "$r/dev"
  $SUDO mount -t devpts devpts "$r/dev/pts" -o newinstance,ptmxmode=0666
  $SUDO mount -t tmpfs shm "$r/dev/shm"
}
# inside DIR COMMAND...: runs a command as root in that system, with a clean environment.
inside() {
  local r=$1
  shift
  $SUDO chroot "$r" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    CI=true "$@"
}
# What apt said it installed: the count, the download and the room on disk.
counts() { grep -E '^([0-9]+ upgraded, |Need to get |After this operation)' "$1" || true; }

root=${roots[0]}
say "a minimal system from $cache"
fresh "$root"
say "cloning $(git rev-parse --short HEAD)"
$SUDO git clone -q --no-local "$src" "$root/root/camglimpse"
$SUDO git -C "$root/root/camglimpse" checkout -q "$(git rev-parse HEAD)"

# 1. The README's first command, headless, driven through its input FIFO.
say "bash scripts/run.sh"
inside "$root" mkfifo /tmp/input
inside "$root" sh -c 'cd /root/camglimpse && CAMGLIMPSE_DISPLAY=headless \
  CAMGLIMPSE_INPUT=/tmp/input CAMGLIMPSE_TRACE=/tmp/trace timeout 3000 bash scripts/run.sh' \
  >"$work/run.log" 2>&1 &
run=$!
# It installs and builds first: wait for the dialog's menu bar in the trace, or for it to stop.
until grep -q '"#MenuBar"' "$root/tmp/trace" 2>/dev/null || ! kill -0 $run 2>/dev/null; do
  sleep 2
done
if ! kill -0 $run 2>/dev/null; then
  tail -n 40 "$work/run.log"
  echo "run.sh stopped before the dialog came up"
  exit 1
fi
counts "$work/run.log"
timeout 20 sh -c "echo 'key F2' > '$root/tmp/input'"
still=$root/root/Pictures/Camglimpse/Camglimpse0.jpg
n=0
until [ -s "$still" ] || [ $n -gt 300 ]; do
  n=$((n + 1))
  sleep 0.2
done
timeout 20 sh -c "echo 'key Escape' > '$root/tmp/input'"
status=0
wait $run || status=$?
if [ $status -ne 0 ] || [ ! -s "$still" ]; then
  tail -n 40 "$work/run.log"
  echo "run.sh: status $status; the still: $(ls -l "$still" 2>&1)"
  exit 1
fi
say "run.sh kept ~/Pictures/Camglimpse/Camglimpse0.jpg ($(stat -c %s "$still") bytes) and ended with 0"

# 2. The package: built as the README says, and read by lintian.
say "bash scripts/install-deps.sh package, the release build and cpack"
inside "$root" sh -c 'cd /root/camglimpse && bash scripts/install-deps.sh package &&
  cmake --preset release >/dev/null && cmake --build build/release -j2 &&
  cd build/release && cpack' >"$work/package.log" 2>&1 ||
  { tail -n 40 "$work/package.log"; echo "building the package failed"; exit 1; }
counts "$work/package.log"
deb=$(cd "$root" && ls root/camglimpse/build/release/packages/camglimpse_*.deb | head -n 1)
inside "$root" sh -c 'DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install \
  -y --no-install-recommends lintian' >"$work/lintian-install.log" 2>&1 ||
  { tail -n 20 "$work/lintian-install.log"; exit 1; }
say "lintian on $(basename "$deb")"
status=0
inside "$root" lintian --pedantic -I --fail-on error,warning "/$deb" >"$work/lintian.log" 2>&1 ||
  status=$?
grep -v 'root privileges' "$work/lintian.log" || true
[ $status -eq 0 ] || { echo "lintian found errors or warnings"; exit 1; }
bash dist/check_hardening.sh --fortify "$root/root/camglimpse/build/release/app/Camglimpse"

# On a minimal system of its own, the package brings everything the program needs: a headless run
# keeps a still.
say "the package installed on another minimal system"
pkg=${roots[1]}
fresh "$pkg"
$SUDO cp "$root/$deb" "$pkg/tmp/"
inside "$pkg" sh -c "apt-get -o DPkg::Lock::Timeout=300 update -qq && DEBIAN_FRONTEND=noninteractive \
  apt-get -o DPkg::Lock::Timeout=300 install -y /tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
  { tail -n 30 "$work/install.log"; exit 1; }
counts "$work/install.log"
inside "$pkg" sh -c 'mkfifo /tmp/input && { (sleep 5; echo "key F2"; sleep 5; echo "key Escape") \
  >/tmp/input & } && CAMGLIMPSE_DISPLAY=headless CAMGLIMPSE_INPUT=/tmp/input timeout 120 camglimpse' ||
  { echo "the installed program failed"; exit 1; }
[ -s "$pkg/root/Pictures/Camglimpse/Camglimpse0.jpg" ] ||
  { echo "the installed program kept no still"; exit 1; }
inside "$pkg" camglimpse --version | head -n 1

# 3. The README's second command.
if [ $tests -eq 1 ]; then
  say "bash scripts/test.sh"
  inside "$root" sh -c 'cd /root/camglimpse && bash scripts/test.sh' >"$work/test.log" 2>&1 ||
    { tail -n 80 "$work/test.log"; echo "test.sh failed"; exit 1; }
  counts "$work/test.log"
  grep -E 'tests passed|tests failed' "$work/test.log"
fi
say "done"

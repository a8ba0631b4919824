#!/usr/bin/env bash
# Installs the Debian 12 packages a step needs, and only those that are missing: when all are
# there it needs neither the network nor root.
#   install-deps.sh [run]   building and running the program
#   install-deps.sh test    that, and what the tests, sanitizers and benchmarks use
#   install-deps.sh package that, and what building the Debian package (cpack) uses
set -euo pipefail
step=${1:-run}

# One package a line. Building and running: the compiler (which also preprocesses the resource
# script) and build tools, llvm-rc for the resources, Python for the scripts that embed them, the
# libraries the program links (libacl reads the root folder's access control list), the window
# frame SDL draws where a Wayland desktop leaves it to the program (apt would bring it as a
# recommendation), its font, and the sound theme that names the shutter's sound. The sound
# server's backend (libcanberra-pulse) is left to the desktop, which has it where there is a sound
# server to play through; without one a still is taken in silence.
run=(
  cmake
  ninja-build
  g++
  pkg-config
  llvm
  python3
  libsdl2-dev
  libdecor-0-plugin-1-cairo
  libx11-dev
  libxext-dev
  libwayland-dev
  libfreetype-dev
  libfontconfig-dev
  fonts-dejavu-core
  libpng-dev
  libjpeg62-turbo-dev
  libturbojpeg0-dev
  libv4l-dev
  libpipewire-0.3-dev
  libyuv-dev
  libexif-dev
  libacl1-dev
  libcanberra-dev
  sound-theme-freedesktop
)
# The Debian package: dpkg-shlibdeps finds the libraries the program needs, and cpack asks
# `file` which of the installed files are programs.
package=(
  dpkg-dev
  file
)
# The tests: GoogleTest, the sanitizer and fuzzer runtimes, the format check, the validators of
# the desktop files and the package, X and Wayland servers with the tools that drive and read
# them (a window manager, and wmctrl to ask it to maximise a window or make it full screen), and
# what reads the stills and measures the benchmarks; setfacl and a FUSE file system (bindfs) for
# the root folders the end-to-end tests give the program; a PipeWire daemon with its session
# manager and session bus, and GStreamer to publish camera nodes to it and read them (with its
# good plugins: without them a published node delivers no frame on a minimal system).
test=(
  "${package[@]}"
  lintian
  clang
  libclang-rt-14-dev
  clang-format
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libimage-exiftool-perl
  desktop-file-utils
  appstream
  appstream-compose
  xvfb
  xauth
  xdotool
  imagemagick
  x11-utils
  weston
  openbox
  wmctrl
  strace
  acl
  bindfs
  pipewire
  pipewire-bin
  wireplumber
  dbus-daemon
  gstreamer1.0-tools
  gstreamer1.0-pipewire
  gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good
  gstreamer1.0-x
)
case $step in
run) packages=("${run[@]}") ;;
test) packages=("${run[@]}" "${test[@]}") ;;
package) packages=("${run[@]}" "${package[@]}") ;;
*)
  echo "usage: install-deps.sh [run|test|package]" >&2
  exit 2
  ;;
esac

# What dpkg knows as installed, asked once; a package it has never heard of counts as missing.
installed=" $(dpkg-query -W -f='${Package}=${db:Status-Status} ' "${packages[@]}" 2>/dev/null || true) "
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p=installed "* ]] || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then exit 0; fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "missing packages; as root run: apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "${missing[@]}"

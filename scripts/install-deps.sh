#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, and only those that
# are missing: when all are there it needs neither the network nor root.
set -euo pipefail

# One package a line.
packages=(
  ca-certificates
  cmake
  ninja-build
  g++
  pkg-config
  clang
  libclang-rt-14-dev
  clang-format
  llvm
  python3
  libsdl2-dev
  libx11-dev
  libxext-dev
  libfreetype-dev
  libfontconfig-dev
  fonts-dejavu-core
  libpng-dev
  libjpeg62-turbo-dev
  libturbojpeg0-dev
  libv4l-dev
  libyuv-dev
  libexif-dev
  libimage-exiftool-perl
  desktop-file-utils
  appstream
  dpkg-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  xvfb
  xauth
  xdotool
  imagemagick
  x11-utils
  strace
)

# What dpkg knows as installed, asked once; a package it has never heard of counts as missing.
installed=" $(dpkg-query -W -f='${Package}=${db:Status-Status} ' "${packages[@]}" 2>/dev/null || true) "
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p=installed "* ]] || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then exit 0; fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need (as root or via sudo).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends \
  ca-certificates cmake ninja-build g++ pkg-config clang llvm python3 \
  libsdl2-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core libpng-dev \
  libjpeg62-turbo-dev libturbojpeg0-dev libv4l-dev libyuv-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  xvfb xauth xdotool imagemagick x11-utils

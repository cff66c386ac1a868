#!/usr/bin/env bash
# Installs the Debian packages that the Windows build, its test run under Wine, the
# installer and the installer's check on a virtual X display need.
set -euo pipefail
PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev wine wine64 nsis zip xvfb xauth dpkg-dev perl
  cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools googletest
)
bash "$(dirname "$0")/../install-packages.sh" "${PACKAGES[@]}"

#!/usr/bin/env bash
# Installs every build, test and run dependency from Debian 12 packages.
set -euo pipefail
PACKAGES=(
  build-essential cmake pkg-config git ninja-build python3
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libqt6opengl6-dev
  libgl-dev libxkbcommon-dev
  libmosquitto-dev mosquitto mosquitto-clients libssl-dev openssl
  nlohmann-json3-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev lld
  xvfb xauth x11-apps imagemagick fonts-dejavu-core
  dpkg-dev file lintian desktop-file-utils
)
bash "$(dirname "$0")/install-packages.sh" "${PACKAGES[@]}"

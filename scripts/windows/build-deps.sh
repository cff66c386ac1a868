#!/usr/bin/env bash
# Cross-builds the libraries the Windows build links against, from Debian's own source
# packages, into a prefix outside the work tree:
#     ${VELT_WINDOWS_CACHE:-~/.cache/velt-windows}/<hash of this recipe>/
# Qt base (shared, only the modules and features the program uses), OpenSSL (for
# libmosquitto's TLS), libmosquitto and the mosquitto broker (the test suites start one),
# GoogleTest with GoogleMock. zlib comes as Debian's libz-mingw-w64-dev.
# A prefix that holds the marker of a finished build is used as it is: the script then
# only prints its path. The last line printed is always the prefix.
#
# Usage: scripts/windows/build-deps.sh [--print-prefix]
#   --print-prefix   print the prefix this recipe builds into and exit
# Environment: JOBS (default: all cores), VELT_WINDOWS_CACHE.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

# Pinned source versions: a change to any of them, to this script or to the toolchain
# file gives a new prefix.
QT_VERSION=6.4.2+dfsg-10
OPENSSL_VERSION=3.0.20-1~deb12u2
MOSQUITTO_VERSION=2.0.11-1.2+deb12u2
TOOLCHAIN_FILE=$root/cmake/mingw-w64-x86_64.cmake

recipe_hash=$(cat "$0" "$TOOLCHAIN_FILE" | sha256sum | cut -c1-16)
cache=${VELT_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velt-windows}
prefix=$cache/$recipe_hash
marker=$prefix/.velt-deps-complete

if [ "${1:-}" = --print-prefix ]; then
  echo "$prefix"
  exit 0
fi
if [ -f "$marker" ]; then
  echo "build-deps: complete, nothing to do"
  echo "$prefix"
  exit 0
fi

JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
bash "$here/install-deps.sh"

work=$cache/work-$recipe_hash
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
started=$SECONDS
stage() { echo "build-deps: $1 ($((SECONDS - started)) s so far)"; }

# Debian's source packages through a list of their own: the machine's apt sources stay
# untouched, and so does its package state.
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts"
cat >"$apt_dir/parts/velt-deb-src.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists")
apt-get "${apt_opts[@]}" update -q >"$work/apt-update.log" 2>&1 ||
  { cat "$work/apt-update.log" >&2; echo "build-deps: cannot read Debian's source lists" >&2; exit 1; }

# fetch_source PACKAGE VERSION: unpacks the source with Debian's patches applied into
# $work/PACKAGE and prints nothing else.
fetch_source() {
  local package=$1 version=$2
  mkdir -p "$work/dl-$package"
  if ! (cd "$work/dl-$package" && apt-get "${apt_opts[@]}" source --download-only -q \
      "$package=$version" >"$work/fetch-$package.log" 2>&1); then
    cat "$work/fetch-$package.log" >&2
    echo "build-deps: source $package $version cannot be fetched; the archive may have moved on to a newer version: pin it in $0" >&2
    exit 1
  fi
  dpkg-source -x "$work/dl-$package"/*.dsc "$work/$package" >"$work/unpack-$package.log" 2>&1
}

stage "fetching sources"
fetch_source qt6-base "$QT_VERSION"
fetch_source openssl "$OPENSSL_VERSION"
fetch_source mosquitto "$MOSQUITTO_VERSION"

cmake_cross=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE"
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix")

stage "OpenSSL"
(
  cd "$work/openssl"
  ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$prefix" --libdir=lib \
    shared no-tests >"$work/openssl-configure.log" 2>&1
  make -j"$JOBS" build_sw >"$work/openssl-build.log" 2>&1
  make install_sw >"$work/openssl-install.log" 2>&1
) || { tail -n 30 "$work"/openssl-*.log >&2; exit 1; }

stage "libmosquitto and the broker"
# Its CMakeLists links MSVC's pthreads-win32 on any Windows build; mingw has its own threads.
perl -0pi -e 's/(add_definitions\("-DWITH_THREADING"\)\n\s*if \(WIN32)\)/$1 AND MSVC)/' \
  "$work/mosquitto/CMakeLists.txt"
grep -q 'if (WIN32 AND MSVC)$' "$work/mosquitto/CMakeLists.txt" ||
  { echo "build-deps: mosquitto's Windows threads switch not found; recipe needs a look" >&2; exit 1; }
(
  cmake -S "$work/mosquitto" -B "$work/mosquitto-build" "${cmake_cross[@]}" \
    -DWITH_TLS=ON -DOPENSSL_ROOT_DIR="$prefix" -DWITH_CJSON=OFF -DWITH_CLIENTS=OFF -DWITH_APPS=OFF \
    -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF -DWITH_SRV=OFF -DWITH_STATIC_LIBRARIES=OFF \
    -DWITH_THREADING=ON >"$work/mosquitto-configure.log" 2>&1
  cmake --build "$work/mosquitto-build" -j"$JOBS" >"$work/mosquitto-build.log" 2>&1
  cmake --install "$work/mosquitto-build" >"$work/mosquitto-install.log" 2>&1
  # Its install step leaves out the import library.
  find "$work/mosquitto-build" -name 'libmosquitto.dll.a' -exec cp {} "$prefix/lib/" \;
  test -f "$prefix/lib/libmosquitto.dll.a"
) || { tail -n 30 "$work"/mosquitto-*.log >&2; exit 1; }
mkdir -p "$prefix/lib/pkgconfig"
cat >"$prefix/lib/pkgconfig/libmosquitto.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: mosquitto
Description: mosquitto MQTT library (C bindings)
Version: 2.0.11
Libs: -L\${libdir} -lmosquitto
Cflags: -I\${includedir}
EOF

stage "GoogleTest"
(
  cmake -S /usr/src/googletest -B "$work/gtest-build" "${cmake_cross[@]}" -Dgtest_disable_pthreads=OFF \
    >"$work/gtest-configure.log" 2>&1
  cmake --build "$work/gtest-build" -j"$JOBS" >"$work/gtest-build.log" 2>&1
  cmake --install "$work/gtest-build" >"$work/gtest-install.log" 2>&1
) || { tail -n 30 "$work"/gtest-*.log >&2; exit 1; }

stage "Qt base"
# Shared Qt libraries shipped beside the program keep the LGPL's terms simple. Only what
# the program uses: Core, Gui, Widgets and Test, the Windows platform plugin, no OpenSSL
# (TLS is libmosquitto's). The +dfsg tarball has no wintab header: no tablet events.
(
  mkdir -p "$work/qt-build"
  cd "$work/qt-build"
  "$work/qt6-base/configure" -prefix "$prefix" -xplatform win32-g++ -qt-host-path /usr \
    -release -opensource -confirm-license -nomake examples -nomake tests \
    -no-feature-tabletevent -no-opengl -no-dbus -no-icu -no-openssl \
    -no-feature-sql -no-feature-network -no-feature-concurrent -no-feature-xml \
    -no-feature-printsupport \
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -qt-doubleconversion -qt-freetype \
    -- -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    >"$work/qt-configure.log" 2>&1
  cmake --build . -j"$JOBS" >"$work/qt-build.log" 2>&1
  cmake --install . >"$work/qt-install.log" 2>&1
) || { tail -n 40 "$work"/qt-*.log >&2; exit 1; }

# The licence texts of what the Windows build ships, for the installer.
mkdir -p "$prefix/licenses"
cp "$work/openssl/LICENSE.txt" "$prefix/licenses/OpenSSL-Apache-2.0.txt"
cp "$work/mosquitto/epl-v20" "$prefix/licenses/mosquitto-EPL-2.0.txt" 2>/dev/null || true
cp "$work/mosquitto/edl-v10" "$prefix/licenses/mosquitto-EDL-1.0.txt" 2>/dev/null || true

rm -rf "$work"
echo "$QT_VERSION $OPENSSL_VERSION $MOSQUITTO_VERSION" >"$marker"
stage "done"
echo "$prefix"

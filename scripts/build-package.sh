#!/usr/bin/env bash
# Builds the Debian package of velt-ui, velt-cli and velt-sim and checks it with lintian.
#   BUILD_DIR              build folder (default build-deb: a Release build of the
#                          programs alone); an existing folder keeps its settings and
#                          only gets the version below
#   VELT_PACKAGED_VERSION  version the package shows (default: formed now from git,
#                          as a development build would show it)
# The package is written to $BUILD_DIR/package/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-deb}

version=$(bash scripts/packaged-version.sh)
echo "Packaging version $version"

if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -B "$BUILD_DIR" -DVELT_PACKAGED_VERSION="$version" >/dev/null
else
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELT_BUILD_TESTS=OFF -DVELT_BUILD_BENCH=OFF -DVELT_PACKAGED_VERSION="$version" >/dev/null
fi
cmake --build "$BUILD_DIR" --target velt_package_contents -j"$(nproc 2>/dev/null || echo 2)"

rm -f "$BUILD_DIR"/package/*.deb
# The folders CPack creates follow the umask; a restrictive one must not reach the package.
(cd "$BUILD_DIR" && umask 022 && cpack -G DEB >/dev/null)
deb=$(ls "$BUILD_DIR"/package/*.deb)

# Warnings and errors fail the build; the remaining findings are shown.
lintian --display-info --fail-on error,warning "$deb"
echo "Package: $deb"

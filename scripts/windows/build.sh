#!/usr/bin/env bash
# Builds velt-ui.exe, velt-cli.exe, velt-sim.exe and the test suites for 64-bit Windows
# with mingw-w64 against the prefix of scripts/windows/build-deps.sh, then runs the
# unit, widget and integration suites under Wine (the integration tests against the
# prefix's mosquitto.exe) and ends with the usual closing line of ctest.
#
# Usage: scripts/windows/build.sh [--no-tests] [--package]
#   --package  then make the installer and the portable zip and check the installer under
#              Wine (scripts/windows/package.sh --check)
# Environment: VELT_WINDOWS_BUILD_DIR (default build-windows), JOBS, VELT_WINDOWS_CACHE.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$root"

run_tests=1
package=0
for arg in "$@"; do
  case "$arg" in
    --no-tests) run_tests=0 ;;
    --package) package=1 ;;
    *) echo "usage: $0 [--no-tests] [--package]" >&2; exit 2 ;;
  esac
done

JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
build=${VELT_WINDOWS_BUILD_DIR:-$root/build-windows}
started=$SECONDS

JOBS=$JOBS bash "$here/build-deps.sh" >"${TMPDIR:-/tmp}/velt-windows-deps.log" 2>&1 ||
  { tail -n 40 "${TMPDIR:-/tmp}/velt-windows-deps.log" >&2; exit 1; }
prefix=$(bash "$here/build-deps.sh" --print-prefix)
echo "windows: dependencies ready in $prefix ($((SECONDS - started)) s)"

# The JSON library is headers only: Debian's own, seen through a folder that holds nothing
# else, so the cross compiler never searches the build machine's /usr/include.
host=$build/host-headers
mkdir -p "$host/include" "$host/cmake"
ln -sfn /usr/include/nlohmann "$host/include/nlohmann"
cat >"$host/cmake/nlohmann_jsonConfig.cmake" <<EOF
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "$host/include")
endif()
set(nlohmann_json_VERSION 3.11.2)
EOF
cat >"$host/cmake/nlohmann_jsonConfigVersion.cmake" <<'EOF'
set(PACKAGE_VERSION 3.11.2)
set(PACKAGE_VERSION_COMPATIBLE TRUE)
EOF

step=$SECONDS
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_SYSROOT_DIR= \
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -Dnlohmann_json_DIR="$host/cmake" -DOPENSSL_ROOT_DIR="$prefix" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$here/wine-run.sh" \
  -DVELT_TEST_MOSQUITTO="$prefix/sbin/mosquitto.exe" \
  -DVELT_BUILD_BENCH=OFF -DVELT_PACKAGED_VERSION= >"$build/configure.log" 2>&1 ||
  { tail -n 40 "$build/configure.log" >&2; exit 1; }
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig cmake --build "$build" -j"$JOBS"
echo "windows: build took $((SECONDS - step)) s"

# mingw's runtime frees a thread's thread_locals before it runs their destructors, so no
# program of ours may hold one (a thread_local with a destructor imports this function).
held=$(find "$build" -name '*.exe' -not -path '*/CMakeFiles/*' -print0 |
  xargs -0 -r -n1 sh -c 'x86_64-w64-mingw32-objdump -p "$0" | grep -q "__cxa_thread_atexit" && echo "$0"' || true)
if [ -n "$held" ]; then
  echo "windows: these programs keep a thread_local with a destructor:" >&2
  echo "$held" >&2
  exit 1
fi

status=0
if [ "$run_tests" = 1 ]; then
  step=$SECONDS
  export VELT_WINDOWS_PREFIX=$prefix
  (cd "$build" && ctest --output-on-failure -j"$JOBS" --timeout 300 -L 'unit|widget|integration') || status=$?
  echo "windows: tests under Wine took $((SECONDS - step)) s"
fi
if [ "$package" = 1 ]; then
  VELT_WINDOWS_BUILD_DIR=$build JOBS=$JOBS bash "$here/package.sh" --check || status=$?
fi
echo "windows: done in $((SECONDS - started)) s"
exit "$status"

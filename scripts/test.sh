#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite (unit, widget and
# integration tests), the package check and a short run of every fuzzer.
#
# Usage: scripts/test.sh [--full]
#   --full  also the longer fuzz runs and the whole suite again under ASan+UBSan and under
#           ThreadSanitizer (scripts/sanitize.sh); what CI runs.
# Each stage prints the time it took ("test: build took 300 s").
#   BUILD_DIR        test build folder (default build-test)
#   VELT_TEST_JOBS   tests run at once (default four per core, at most 8: integration tests
#                    mostly wait on their brokers and lines; those that time themselves run alone;
#                    scripts/sanitize.sh runs two per core, at most 8)
set -euo pipefail
cd "$(dirname "$0")/.."

full=0
case "${1:-}" in
  "") ;;
  --full) full=1 ;;
  *) echo "usage: $0 [--full]" >&2; exit 2 ;;
esac

# stage NAME COMMAND...: runs the command and says how long it took; a failed stage also
# says how much disk is left, as a full disk fails a build without a word of its own.
stage() {
  local name=$1 started=$SECONDS status=0
  shift
  "$@" || status=$?
  echo "test: $name took $((SECONDS - started)) s"
  if [ "$status" != 0 ]; then
    echo "test: $name failed (exit $status); disk left: $(df -h --output=avail . | tail -1)" >&2
    exit "$status"
  fi
}

stage install bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-test}
# A CI clone starts with a cold cache: ccache would only double the disk the builds take.
if [ "${CI:-}" = true ]; then export CCACHE_DISABLE=1; fi
JOBS=$(nproc 2>/dev/null || echo 2)
TEST_JOBS=${VELT_TEST_JOBS:-$((JOBS * 4 < 8 ? JOBS * 4 : 8))}
export QT_QPA_PLATFORM=offscreen

# The packaged version is set only while scripts/check-package.sh packages this folder.
stage configure cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELT_PACKAGED_VERSION=
stage build cmake --build "$BUILD_DIR" -j"$JOBS"
# The fuzzers' clang build runs beside the tests and the package check, at the lowest
# priority: the tests mostly wait on their brokers, lines and modules and leave the cores
# idle, and they get them back whenever they want them.
fuzz_log=$(mktemp)
fuzz_started=$SECONDS
setsid nice -n 19 bash scripts/fuzz-smoke.sh --build >"$fuzz_log" 2>&1 </dev/null &
fuzz_build=$!
# A failed stage ends the script: the fuzz build goes with it.
trap 'kill -TERM -- -$fuzz_build 2>/dev/null || true; rm -f "$fuzz_log"' EXIT
fuzz_build_result() {
  local status=0
  wait "$fuzz_build" || status=$?
  cat "$fuzz_log"
  echo "test: fuzz build (beside the tests) ended after $((SECONDS - fuzz_started)) s"
  return "$status"
}

stage ctest bash -c "cd '$BUILD_DIR' && ctest --output-on-failure -j$TEST_JOBS --timeout 300"
stage package env BUILD_DIR="$BUILD_DIR" bash scripts/check-package.sh
stage fuzz-build fuzz_build_result
stage fuzz bash scripts/fuzz-smoke.sh

[ "$full" = 1 ] || exit 0

# CI keeps one build folder at a time on its disk: the sanitizer builds are the largest.
if [ "${CI:-}" = true ]; then rm -rf "$BUILD_DIR"; fi

# The longer run: half a minute of every fuzzer.
stage fuzz-long bash scripts/fuzz-smoke.sh 30
if [ "${CI:-}" = true ]; then rm -rf "${VELT_FUZZ_BUILD_DIR:-build-fuzz}"; fi
# The whole suite again under ASan+UBSan and under ThreadSanitizer, each in its own build
# folder (scripts/sanitize.sh prints the time of each build and test run).
stage sanitize bash scripts/sanitize.sh

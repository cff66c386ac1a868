#!/usr/bin/env bash
# Builds the program, the simulator and the test suites with sanitizers and runs
# every test under them: once with AddressSanitizer + UndefinedBehaviorSanitizer,
# once with ThreadSanitizer, each in its own build folder. Any sanitizer report
# fails the test it came from, and the script exits non-zero.
#
# Usage: scripts/sanitize.sh [address|thread]   (both when not given)
# Build dirs: $VELT_ASAN_BUILD_DIR or build-asan, $VELT_TSAN_BUILD_DIR or build-tsan.
# Each build and test run prints the time it took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

which=${1:-all}
case "$which" in
  address | thread | all) ;;
  *) echo "usage: $0 [address|thread]" >&2; exit 2 ;;
esac

JOBS=$(nproc 2>/dev/null || echo 2)
# Integration tests mostly wait on brokers and lines; those that time themselves run alone.
TEST_JOBS=${VELT_TEST_JOBS:-$((JOBS * 2 < 8 ? JOBS * 2 : 8))}
export QT_QPA_PLATFORM=offscreen

# build_and_test NAME BUILD_DIR SANITIZERS EXTRA_FLAGS
build_and_test() {
  local name=$1 build=$2 sanitizers=$3 extra=$4 start
  start=$SECONDS
  # -O1 keeps the instrumented suite quick to run while the stacks stay readable; line tables
  # (-g1) are all the reports need and build a sixth faster than full debug information.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS="$extra" \
    -DVELT_SANITIZE="$sanitizers" -DVELT_BUILD_BENCH=OFF -DVELT_BUILD_FUZZ=OFF \
    -DVELT_PACKAGED_VERSION= >/dev/null
  if ! cmake --build "$build" -j"$JOBS"; then
    echo "sanitize: $name build failed; disk left: $(df -h --output=avail "$build" | tail -1)" >&2
    return 1
  fi
  echo "sanitize: $name build took $((SECONDS - start)) s"

  start=$SECONDS
  local status=0
  (cd "$build" && ctest --output-on-failure -j"$TEST_JOBS" --timeout 300) || status=$?
  echo "sanitize: $name test run took $((SECONDS - start)) s"
  # CI keeps one build folder at a time on its disk.
  if [ "${CI:-}" = true ]; then rm -rf "$build"; fi
  return $status
}

status=0
if [ "$which" = all ] || [ "$which" = address ]; then
  # UBSan stops at its first finding (with -fno-sanitize-recover below); LeakSanitizer
  # runs at every test program's exit, unsuppressed: the suite leaks nothing, Qt included.
  ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    build_and_test "address,undefined" "${VELT_ASAN_BUILD_DIR:-$root/build-asan}" address,undefined \
      "-fno-sanitize-recover=undefined" || status=1
fi
if [ "$which" = all ] || [ "$which" = thread ]; then
  # tests/tsan.supp says what is left out and why.
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
    build_and_test thread "${VELT_TSAN_BUILD_DIR:-$root/build-tsan}" thread "" || status=1
fi
exit $status

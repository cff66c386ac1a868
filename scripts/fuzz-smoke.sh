#!/usr/bin/env bash
# Builds the protocol fuzzer with clang (ASan + UBSan) and runs it briefly over a
# copy of the seed corpus. Exits non-zero when the fuzzer finds a crash.
# Usage: scripts/fuzz-smoke.sh [seconds]   (build dir: $VELT_FUZZ_BUILD_DIR or build-fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELT_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-20}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELT_BUILD_FUZZ=ON -DVELT_BUILD_TESTS=OFF -DVELT_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" -j2 velt_protocol_fuzzer

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root"/fuzz/corpus/* "$work"/
mkdir -p "$build/fuzz-artifacts"

status=0
"$build/fuzz/velt_protocol_fuzzer" "$work" \
  -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -dict="$root/fuzz/velt_protocol.dict" -artifact_prefix="$build/fuzz-artifacts/" -print_final_stats=1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz-smoke: the fuzzer failed (exit $status); reproducer in $build/fuzz-artifacts/" >&2
  exit "$status"
fi
echo "fuzz-smoke: no crash in ${seconds}s"

#!/usr/bin/env bash
# Builds the fuzzers with clang (ASan + UBSan) and runs each briefly over a copy
# of its seed corpus: the protocol decoders and the firmware archive validator.
# Exits non-zero when a fuzzer finds a crash.
# Usage: scripts/fuzz-smoke.sh [seconds per fuzzer]   (build dir: $VELT_FUZZ_BUILD_DIR or build-fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELT_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-20}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELT_BUILD_FUZZ=ON -DVELT_BUILD_TESTS=OFF -DVELT_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" -j2 velt_protocol_fuzzer velt_archive_fuzzer

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/fuzz-artifacts"

# run_fuzzer NAME CORPUS DICT MAX_LEN
run_fuzzer() {
  local name=$1 corpus=$2 dict=$3 max_len=$4 status=0
  mkdir -p "$work/$name"
  cp "$root/fuzz/$corpus"/* "$work/$name"/
  "$build/fuzz/$name" "$work/$name" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -dict="$root/fuzz/$dict" -artifact_prefix="$build/fuzz-artifacts/$name-" -print_final_stats=1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "fuzz-smoke: $name failed (exit $status); reproducer in $build/fuzz-artifacts/" >&2
    exit "$status"
  fi
  echo "fuzz-smoke: $name: no crash in ${seconds}s"
}

run_fuzzer velt_protocol_fuzzer corpus velt_protocol.dict 8192
run_fuzzer velt_archive_fuzzer corpus-archive velt_archive.dict 16384

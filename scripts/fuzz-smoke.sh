#!/usr/bin/env bash
# Builds the fuzzers with clang (ASan + UBSan) and runs each over a copy of its
# seed corpus: the protocol decoders, the serial engine's framing, the firmware
# archive validator, the JSON readers, the configuration file reader, the module
# cache reader and the settings backup document reader.
# Exits non-zero when a fuzzer finds a crash or a violated property.
#
# Usage: scripts/fuzz-smoke.sh [seconds per fuzzer]
#        scripts/fuzz-smoke.sh --runs N [fuzzer...]
#        scripts/fuzz-smoke.sh --build
# The first form is the short run of the test command (each fuzzer for the seconds
# its line in FUZZERS below gives, unless given). The second is the longer
# run: N executions of each fuzzer, or only of those named (velt_json_fuzzer ...),
# with no time limit, for instance
#     scripts/fuzz-smoke.sh --runs 1000000
#     scripts/fuzz-smoke.sh --runs 5000000 velt_config_fuzzer
# --build only builds them (scripts/test.sh does so while the tests run).
# Each fuzzer ends with its statistics (stat::number_of_executed_units,
# stat::average_exec_per_sec) and the time it took. As many fuzzers run at once as there
# are cores ($VELT_FUZZ_JOBS overrides it): each is one process on one core, and keeps its
# whole time; their output is printed fuzzer by fuzzer once all have ended.
# Build dir: $VELT_FUZZ_BUILD_DIR or build-fuzz; reproducers go to its fuzz-artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELT_FUZZ_BUILD_DIR:-$root/build-fuzz}

seconds=
runs=
build_only=0
selected=()
if [ "${1:-}" = "--build" ]; then
  build_only=1
elif [ "${1:-}" = "--runs" ]; then
  runs=${2:?--runs needs a number of executions}
  shift 2
  selected=("$@")
else
  seconds=${1:-}
fi

# One line per fuzzer: name, seed corpus folder and dictionary in fuzz/, longest input,
# seconds of the short run.
FUZZERS="
velt_protocol_fuzzer      corpus              velt_protocol.dict      8192  10
velt_serial_framing_fuzzer corpus-serial-framing velt_serial_framing.dict 4096 8
velt_archive_fuzzer       corpus-archive      velt_archive.dict       16384 10
velt_json_fuzzer          corpus-json         velt_json.dict          4096  8
velt_config_fuzzer        corpus-config       velt_config.dict        4096  8
velt_module_cache_fuzzer  corpus-module-cache velt_module_cache.dict  4096  8
velt_backup_document_fuzzer corpus-backup     velt_backup_document.dict 8192 8
"
all=()
while read -r name _; do
  if [ -n "$name" ]; then all+=("$name"); fi
done <<<"$FUZZERS"
[ ${#selected[@]} -gt 0 ] || selected=("${all[@]}")
for name in "${selected[@]}"; do
  case " ${all[*]} " in *" $name "*) ;; *) echo "fuzz-smoke: unknown fuzzer $name" >&2; exit 2 ;; esac
done

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELT_BUILD_FUZZ=ON -DVELT_BUILD_TESTS=OFF -DVELT_BUILD_BENCH=OFF >/dev/null
parallel=${VELT_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
ninja -C "$build" -j"$parallel" "${selected[@]}"
[ "$build_only" = 0 ] || exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/fuzz-artifacts"

# run_fuzzer NAME CORPUS DICT MAX_LEN DEFAULT_SECONDS: runs one fuzzer, its output in
# $work/NAME.log and its exit status in $work/NAME.status.
run_fuzzer() {
  local name=$1 corpus=$2 dict=$3 max_len=$4 limit status=0 started=$SECONDS
  if [ -n "$runs" ]; then limit=(-runs="$runs"); else limit=(-max_total_time="${seconds:-$5}"); fi
  mkdir -p "$work/$name"
  cp "$root/fuzz/$corpus"/* "$work/$name"/
  "$build/fuzz/$name" "$work/$name" \
    "${limit[@]}" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -dict="$root/fuzz/$dict" -artifact_prefix="$build/fuzz-artifacts/$name-" -print_final_stats=1 \
    </dev/null >"$work/$name.log" 2>&1 || status=$?
  echo "$status $((SECONDS - started))" >"$work/$name.status"
}

order=()
# An if, not "&&": the list's empty last line must not become the script's exit status.
while read -r name corpus dict max_len default_seconds; do
  if [ -n "$name" ] && [[ " ${selected[*]} " == *" $name "* ]]; then
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
    run_fuzzer "$name" "$corpus" "$dict" "$max_len" "$default_seconds" &
    order+=("$name")
  fi
done <<<"$FUZZERS"
wait

failed=0
for name in "${order[@]}"; do
  cat "$work/$name.log" 2>/dev/null || true
  status=1 took=?
  # No status file: the fuzzer's corpus could not even be copied.
  if [ -f "$work/$name.status" ]; then read -r status took <"$work/$name.status"; fi
  if [ "$status" -ne 0 ]; then
    echo "fuzz-smoke: $name failed (exit $status); reproducer in $build/fuzz-artifacts/" >&2
    failed=$status
  else
    echo "fuzz-smoke: $name: no crash in ${took}s${runs:+ ($runs runs)}"
  fi
done
exit "$failed"

#!/usr/bin/env bash
# Runs the configurator against four simulated modules on a pseudo-terminal (the
# direct RS-485 road). Configuration and module cache live in a temporary folder,
# so the user's own files are not touched. Closing the window ends the demo.
#   VELT_DEMO_KEEP=1  keep the temporary folder (simulator log, config) afterwards
#   VELT_DEMO_SIM_ARGS="..."  further velt-sim options, e.g. "--outage 70" or
#                     "--fault 1a2b3c02:fw-reject" (see velt-sim --help)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=build-demo
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELT_BUILD_TESTS=OFF -DVELT_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" --target velt-ui velt-sim velt-cli -j"$(nproc 2>/dev/null || echo 2)"

read -r -a sim_extra <<<"${VELT_DEMO_SIM_ARGS:-}"
work=$(mktemp -d "${TMPDIR:-/tmp}/velt-demo.XXXXXX")
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ "${VELT_DEMO_KEEP:-0}" = 1 ]; then
    echo "Demo files kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

link="$work/velt-bus"
"$BUILD_DIR/tools/velt-sim/velt-sim" --serial --link "$link" --count 4 \
  --alias "Hall,Kitchen,Boiler room,Garage" --power-on-open "${sim_extra[@]}" \
  >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!

for _ in $(seq 1 100); do
  [ -L "$link" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "velt-sim did not start:" >&2
    cat "$work/sim.log" >&2
    exit 1
  fi
  sleep 0.1
done
[ -L "$link" ] || { echo "velt-sim did not create $link" >&2; exit 1; }

mkdir -p "$work/config/velt-ui" "$work/cache"
umask 077
cat >"$work/config/velt-ui/config.ini" <<EOF
[connection]
mode = direct

[mqtt]
hostname = 127.0.0.1
port = 1883
username = 
password = 
prefix = veltd

[firmware]
packet_delay = 0.5

[serial]
device = $link
baudrate = 19200

EOF

echo "Simulated modules on $link (log: $work/sim.log)."
echo "velt-sim runs as process $sim_pid: kill -USR1 $sim_pid drops the line for its --outage time."
run=("$BUILD_DIR/src/app/velt-ui")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  echo "No display found; running the window on a virtual X server (xvfb-run)." >&2
  run=(xvfb-run -a "${run[@]}")
fi
status=0
XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" "${run[@]}" || status=$?
exit "$status"

#!/usr/bin/env bash
# Runs the configurator against four simulated modules behind a simulated gateway,
# through a private mosquitto broker on a free loopback port (the MQTT road).
# Configuration and module cache live in a temporary folder, so the user's own
# files are not touched. Closing the window ends the demo.
#   VELT_DEMO_KEEP=1  keep the temporary folder (logs, config) afterwards
#   VELT_DEMO_SIM_ARGS="..."  further velt-sim options (see velt-sim --help)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=build-demo
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELT_BUILD_TESTS=OFF -DVELT_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" --target velt-ui velt-sim -j"$(nproc 2>/dev/null || echo 2)"

read -r -a sim_extra <<<"${VELT_DEMO_SIM_ARGS:-}"
work=$(mktemp -d "${TMPDIR:-/tmp}/velt-demo-mqtt.XXXXXX")
sim_pid=
broker_pid=
stop_process() {
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  stop_process "$sim_pid"
  stop_process "$broker_pid"
  if [ "${VELT_DEMO_KEEP:-0}" = 1 ]; then
    echo "Demo files kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

port=
for _ in $(seq 1 50); do
  candidate=$((20000 + RANDOM % 20000))
  if ! port_in_use "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "No free loopback port found" >&2; exit 1; }

broker=$(command -v mosquitto || echo /usr/sbin/mosquitto)
cat >"$work/mosquitto.conf" <<EOF
listener $port 127.0.0.1
allow_anonymous true
persistence false
log_dest stderr
EOF
"$broker" -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
broker_pid=$!
for _ in $(seq 1 100); do
  port_in_use "$port" && break
  kill -0 "$broker_pid" 2>/dev/null || { echo "mosquitto did not start:" >&2; cat "$work/mosquitto.log" >&2 || true; exit 1; }
  sleep 0.1
done
port_in_use "$port" || { echo "mosquitto does not accept connections on port $port" >&2; exit 1; }

# The modules power up a few seconds later, so their first values reach the window.
"$BUILD_DIR/tools/velt-sim/velt-sim" --mqtt "127.0.0.1:$port" --count 4 --boot-delay 3 \
  --alias "Hall,Kitchen,Boiler room,Garage" "${sim_extra[@]}" >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/sim.out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "velt-sim did not start:" >&2; cat "$work/sim.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/sim.out" ] || { echo "velt-sim did not connect to the broker" >&2; exit 1; }

mkdir -p "$work/config/velt-ui" "$work/cache"
umask 077
cat >"$work/config/velt-ui/config.ini" <<EOF
[connection]
mode = mqtt

[mqtt]
hostname = 127.0.0.1
port = $port
username = 
password = 
prefix = veltd

[firmware]
packet_delay = 0.5

[serial]
device = /dev/ttyUSB0
baudrate = 19200

EOF

echo "Broker on 127.0.0.1:$port with a simulated gateway (logs: $work)."
run=("$BUILD_DIR/src/app/velt-ui")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  echo "No display found; running the window on a virtual X server (xvfb-run)." >&2
  run=(xvfb-run -a "${run[@]}")
fi
status=0
XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" "${run[@]}" || status=$?
exit "$status"

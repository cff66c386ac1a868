#!/usr/bin/env bash
# Runs the configurator against four simulated modules behind a simulated gateway,
# through a private mosquitto broker on a free loopback port (the MQTT road).
# Configuration and module cache live in a temporary folder, so the user's own
# files are not touched. Closing the window ends the demo.
#   --tls  the configurator connects over TLS, to a second listener of the broker with
#          a CA and server certificate made for this run (the simulated gateway stays
#          on the plain loopback listener)
#   --modules N  simulate N modules behind the gateway instead of four (up to 4096;
#          --modules 2000 shows a large site: every module identifies a few seconds
#          after the window is up)
#   --windows EXE  run this Windows velt-ui.exe through Wine instead of the configurator
#          built here (scripts/windows/run-demo.sh passes an installed one)
#   VELT_DEMO_KEEP=1  keep the temporary folder (logs, config) afterwards
#   VELT_DEMO_SIM_ARGS="..."  further velt-sim options (see velt-sim --help)
set -euo pipefail
cd "$(dirname "$0")/.."

tls=0
modules=4
windows_program=
usage() { echo "usage: $0 [--tls] [--modules N] [--windows EXE]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --tls) tls=1 ;;
    --modules)
      [ $# -ge 2 ] || usage
      modules=$2
      shift
      ;;
    --windows)
      [ $# -ge 2 ] || usage
      windows_program=$2
      shift
      ;;
    *) usage ;;
  esac
  shift
done
case "$modules" in
  '' | *[!0-9]*) echo "--modules expects a number" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh

BUILD_DIR=build-demo
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELT_BUILD_TESTS=OFF -DVELT_BUILD_BENCH=OFF
targets=(velt-sim)
[ -n "$windows_program" ] || targets+=(velt-ui)
cmake --build "$BUILD_DIR" --target "${targets[@]}" -j"$(nproc 2>/dev/null || echo 2)"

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

free_port() {
  local candidate
  for _ in $(seq 1 50); do
    candidate=$((20000 + RANDOM % 20000))
    if ! port_in_use "$candidate" && [ "$candidate" != "${1:-}" ]; then echo "$candidate"; return 0; fi
  done
  echo "No free loopback port found" >&2
  return 1
}

port=$(free_port)

broker=$(command -v mosquitto || echo /usr/sbin/mosquitto)
cat >"$work/mosquitto.conf" <<EOF
listener $port 127.0.0.1
allow_anonymous true
persistence false
log_dest stderr
EOF

# The configurator's road: the plain listener, or a TLS one with certificates made here.
ui_port=$port
tls_keys=
if [ "$tls" = 1 ]; then
  tls_dir="$work/tls"
  mkdir -p "$tls_dir"
  cat >"$tls_dir/openssl.cnf" <<EOF
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = CA:FALSE
subjectAltName = IP:127.0.0.1,DNS:localhost
extendedKeyUsage = serverAuth
EOF
  new_key=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
  if ! (
    cd "$tls_dir"
    openssl req -x509 -config openssl.cnf -extensions ca_ext "${new_key[@]}" -keyout ca.key -out ca.pem \
      -days 7 -subj "/CN=VELT demo CA"
    openssl req -new -config openssl.cnf "${new_key[@]}" -keyout server.key -out server.csr -subj "/CN=localhost"
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 1 -days 7 \
      -extfile openssl.cnf -extensions server_ext -out server.pem
  ) >"$tls_dir/openssl.log" 2>&1; then
    echo "openssl could not make the certificates:" >&2
    cat "$tls_dir/openssl.log" >&2
    exit 1
  fi
  ui_port=$(free_port "$port")
  # Started as root, mosquitto would switch to its own user, which cannot read the
  # private temporary folder.
  cat >>"$work/mosquitto.conf" <<EOF
user $(id -un)
listener $ui_port 127.0.0.1
cafile $tls_dir/ca.pem
certfile $tls_dir/server.pem
keyfile $tls_dir/server.key
EOF
  tls_keys="tls = true
tls_ca_file = $tls_dir/ca.pem
tls_cert_file = 
tls_key_file = 
tls_verify = true
"
fi
"$broker" -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
broker_pid=$!
for _ in $(seq 1 100); do
  port_in_use "$port" && port_in_use "$ui_port" && break
  kill -0 "$broker_pid" 2>/dev/null || { echo "mosquitto did not start:" >&2; cat "$work/mosquitto.log" >&2 || true; exit 1; }
  sleep 0.1
done
for p in "$port" "$ui_port"; do
  port_in_use "$p" || { echo "mosquitto does not accept connections on port $p" >&2; exit 1; }
done

# The first four have names; further ones keep the simulator's own.
aliases=$(printf '%s\n' Hall Kitchen "Boiler room" Garage | head -n "$modules" | paste -sd, -)
# The modules power up a few seconds later, so their first values reach the window.
"$BUILD_DIR/tools/velt-sim/velt-sim" --mqtt "127.0.0.1:$port" --count "$modules" --boot-delay 3 \
  --alias "$aliases" "${sim_extra[@]}" >"$work/sim.out" 2>"$work/sim.log" &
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
port = $ui_port
username = 
password = 
prefix = veltd
$tls_keys
[firmware]
packet_delay = 0.5

[serial]
device = /dev/ttyUSB0
baudrate = 19200

EOF

echo "Broker on 127.0.0.1:$port with a simulated gateway (logs: $work)."
if [ "$tls" = 1 ]; then echo "The configurator connects over TLS to 127.0.0.1:$ui_port (CA: $tls_dir/ca.pem)."; fi
run=("$BUILD_DIR/src/app/velt-ui")
# Wine hands the XDG variables to the Windows program, which reads the folders below them
# on the drive of the current directory: the root file system.
[ -z "$windows_program" ] || run=(wine "$windows_program")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  echo "No display found; running the window on a virtual X server (xvfb-run)." >&2
  run=(xvfb-run -a "${run[@]}")
fi
status=0
XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" "${run[@]}" || status=$?
exit "$status"

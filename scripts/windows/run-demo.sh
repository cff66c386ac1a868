#!/usr/bin/env bash
# Installs the Windows installer silently into a Wine prefix of its own and runs the
# installed velt-ui.exe against the simulated gateway of scripts/run-demo-mqtt.sh (the
# Linux velt-sim behind a private mosquitto broker on loopback). Nothing of your own
# configuration is touched; the prefix is removed when the window closes.
#   scripts/windows/run-demo.sh [SETUP.exe] [options of run-demo-mqtt.sh]
# Without SETUP.exe the newest one in build-windows/package/ (scripts/windows/package.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-start.sh"
root=$(cd "$here/../.." && pwd)

setup=
if [ $# -gt 0 ] && [[ "$1" == *.exe ]]; then
  setup=$(realpath "$1")
  shift
else
  setup=$(ls -t "$root"/build-windows/package/velt-ui-*-setup.exe 2>/dev/null | head -1)
fi
[ -n "$setup" ] && [ -f "$setup" ] || { echo "No installer; run scripts/windows/build.sh --package first." >&2; exit 1; }
bash "$here/install-deps.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/velt-windows-demo.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
wineboot --init >/dev/null 2>&1
wine "$setup" /S
wineserver -w
# The prefix's desktop starts again with the display the demo's window uses.
wineserver -k 2>/dev/null || true
echo "Installed $(basename "$setup") into $WINEPREFIX"
cd "$root"
bash scripts/run-demo-mqtt.sh --windows "$WINEPREFIX/drive_c/Program Files/ORVANE VELT Configurator/velt-ui.exe" "$@"

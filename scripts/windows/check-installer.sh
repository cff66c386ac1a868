#!/usr/bin/env bash
# Installs the Windows installer silently into a new Wine prefix (a machine that has never
# seen the program), checks what it installed and what the installed velt-ui shows (through
# the probe plugin of the test build, on a virtual X display with Qt's Windows platform),
# then uninstalls it and checks that everything it installed is gone while the user's
# settings and module cache stay as they were.
#   check-installer.sh SETUP.exe STAGE_FOLDER
# STAGE_FOLDER is the folder the installer was made from (scripts/windows/package.sh).
# Environment: VELT_WINDOWS_BUILD_DIR (the build with the probe; default build-windows).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-start.sh"
root=$(cd "$here/../.." && pwd)
[ $# -eq 2 ] || { echo "usage: $0 SETUP.exe STAGE_FOLDER" >&2; exit 2; }
setup=$(realpath "$1")
stage=$(realpath "$2")
build=${VELT_WINDOWS_BUILD_DIR:-$root/build-windows}
probe=$build/tests/libvelt_installed_probe.dll
version=${stage##*/velt-ui-}

# One virtual display for the whole run: Wine's first process fixes the display of the
# prefix's desktop.
if [ -z "${VELT_CHECK_DISPLAY:-}" ]; then
  exec env VELT_CHECK_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velt-installer.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Nothing of the build machine's: the DLLs must come from the installation, and the
# program reads its settings from the Windows profile.
unset WINEPATH XDG_CONFIG_HOME XDG_CACHE_HOME
finish() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

source "$root/scripts/checks.sh"

wineboot --init >/dev/null 2>&1
wineserver -w
profile=$(winepath -u "$(wine cmd /c 'echo %USERPROFILE%' | tr -d '\r')")
installed=$WINEPREFIX/drive_c/Program\ Files/ORVANE\ VELT\ Configurator
shortcut=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/ORVANE\ VELT\ Configurator.lnk
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ORVANE VELT Configurator'

# The user's settings and module cache from an earlier use of the program.
mkdir -p "$profile/.config/velt-ui" "$profile/.cache/velt-ui"
printf '[connection]\nmode = mqtt\n\n[mqtt]\nhostname = 127.0.0.1\nport = 1\n' >"$profile/.config/velt-ui/config.ini"
printf '{"modules": []}\n' >"$profile/.cache/velt-ui/kept-by-the-user.json"
settings() { (cd "$profile" && find .config/velt-ui .cache/velt-ui -type f -exec sha256sum {} + | sort); }

started=$SECONDS
wine "$setup" /S
wineserver -w
echo "installed in $((SECONDS - started)) s"

check "installs every file it was made from" diff -r --exclude=uninstall.exe "$stage" "$installed"
check "installs the licence texts" diff -r "$root/licenses" "$installed/licenses"
check "installs the uninstaller" test -f "$installed/uninstall.exe"
check "Start menu entry" test -f "$shortcut"
check "Start menu entry uses the program's icon" grep -q -a "velt-ui.exe" "$shortcut"
check "listed in Apps & features with its version" \
  bash -c 'wine reg query "$1" /v DisplayVersion | tr -d "\r" | grep -q -F "$2"' _ "$uninstall_key" "$version"
check "velt-cli.exe starts from the installed folder" \
  bash -c 'cd / && wine "$1/velt-cli.exe" --help | head -1 | grep -q "^Usage: velt-cli"' _ "$installed"

# The installed velt-ui with the probe: Wine passes no QT_ variables from Linux, so they go
# into the Windows environment of the prefix.
mkdir -p "$work/probe/generic"
cp "$probe" "$work/probe/generic/"
wine reg add 'HKCU\Environment' /v QT_PLUGIN_PATH /d "$(winepath -w "$work/probe")" /f >/dev/null
wine reg add 'HKCU\Environment' /v QT_QPA_GENERIC_PLUGINS /d velt-probe /f >/dev/null
listing() { (cd "$installed" && find . | sort); }
listing >"$work/installed-before"
status=0
VELT_PROBE_OUTPUT=$(winepath -w "$work/probe.out") timeout 90 wine "$installed/velt-ui.exe" \
  >"$work/velt-ui.out" 2>&1 || status=$?
wine reg delete 'HKCU\Environment' /v QT_PLUGIN_PATH /f >/dev/null
wine reg delete 'HKCU\Environment' /v QT_QPA_GENERIC_PLUGINS /f >/dev/null
# Written in text mode: Windows line ends.
touch "$work/probe.out"
sed -i 's/\r$//' "$work/probe.out"
grep '^probe: ' "$work/probe.out" || true
probed() { grep -q -x -F "probe: $1" "$work/probe.out"; }
check "velt-ui started and closed normally" test "$status" = 0
check "application icon found" probed "application-icon 256x256"
check "window icon found" probed "window-icon 256x256"
check "toolbar shows the packaged version" probed "toolbar Version $version"
check "About dialog shows the packaged version" probed "about Version $version"
check "License files opens the installed licences" \
  probed "licenses C:/Program Files/ORVANE VELT Configurator/licenses"
check "running the program changes nothing in the installation" \
  bash -c 'diff "$1" - <<<"$2"' _ "$work/installed-before" "$(listing)"
if [ "$status" != 0 ] || ! probed "done"; then
  echo "--- velt-ui output:" >&2
  cat "$work/velt-ui.out" >&2
fi
# What the user has now (the program may have saved its module cache) must survive.
settings >"$work/settings-before"

started=$SECONDS
wine "$installed/uninstall.exe" /S
wineserver -w
echo "uninstalled in $((SECONDS - started)) s"
check "uninstalling removes the program's folder" test ! -e "$installed"
check "uninstalling removes the Start menu entry" test ! -e "$shortcut"
check "uninstalling removes the Apps & features entry" \
  bash -c '! wine reg query "$1" >/dev/null 2>&1' _ "$uninstall_key"
check "uninstalling keeps the user's settings and module cache" \
  bash -c 'diff "$1" - <<<"$2"' _ "$work/settings-before" "$(settings)"

if [ "$failures" -gt 0 ]; then
  echo "$failures installer check(s) failed" >&2
  exit 1
fi
echo "Installer checks passed: $setup"

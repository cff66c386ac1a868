#!/usr/bin/env bash
# Packages an existing build folder (the test build by default) with
# scripts/build-package.sh, installs the package into a scratch dpkg root, checks
# what the installed program shows, then removes the package again and checks that
# nothing is left behind. The build folder is put back to a development build.
#   BUILD_DIR  build folder with the tests built (default build-test)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-test}
[ -f "$BUILD_DIR/CMakeCache.txt" ] || { echo "No build in $BUILD_DIR; run scripts/test.sh first." >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velt-package.XXXXXX")
restore() {
  cmake -B "$BUILD_DIR" -DVELT_PACKAGED_VERSION= >/dev/null || true
  rm -rf "$work"
}
trap restore EXIT

source scripts/checks.sh

# The version is formed as for a real package (from git, unless VELT_PACKAGED_VERSION is set).
BUILD_DIR=$BUILD_DIR bash scripts/build-package.sh | tee "$work/build.log"
version=$(sed -n 's/^Packaging version //p' "$work/build.log")
cmake --build "$BUILD_DIR" --target velt_installed_probe >/dev/null
deb=$(ls "$BUILD_DIR"/package/*.deb)
probe=$(realpath "$BUILD_DIR/tests/libvelt_installed_probe.so")

# Control data: the version, dependencies found from the linked libraries, and no
# maintainer scripts (nothing is created at install time outside the file list).
check "package version" test "$(dpkg-deb -f "$deb" Version)" = "0.1.0+${version//-/.}"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6serialport6 libmosquitto1 zlib1g libc6; do
  check "depends on $library" grep -q "\b$library\b" <<<"$depends"
done
# The plots are drawn by the program itself; Qt Charts (GPL-3 only) is not linked.
check "does not depend on libqt6charts6" bash -c '! grep -q "libqt6charts6" <<<"$1"' _ "$depends"
dpkg-deb -e "$deb" "$work/control"
check "only control and md5sums in the control area" \
  test "$(cd "$work/control" && ls | sort | tr '\n' ' ')" = "control md5sums "

# Install into an empty dpkg database of our own; the host's libraries serve the
# program, so the dependencies need not be installed there.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --log="$work/dpkg-actions.log" --force-depends --force-not-root "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; return 1; }; }
dpkg_root --install "$deb"
installed() { (cd "$root" && find . -mindepth 1 \( -path ./var -prune -o -print \) | sort); }
installed >"$work/installed-before"

for path in usr/bin/velt-ui usr/bin/velt-cli usr/libexec/velt-ui/velt-cli usr/bin/velt-sim \
  usr/share/velt-ui/assets/velt-ui.png \
  usr/share/applications/velt-ui.desktop usr/share/icons/hicolor/48x48/apps/velt-ui.png \
  usr/share/icons/hicolor/256x256/apps/velt-ui.png usr/share/man/man1/velt-ui.1.gz \
  usr/share/man/man1/velt-cli.1.gz \
  usr/share/doc/velt-ui/README.md usr/share/doc/velt-ui/copyright; do
  check "installs /$path" test -f "$root/$path"
done
check "every licence text is installed" diff -r licenses "$root/usr/share/velt-ui/licenses"
check "desktop entry is valid" desktop-file-validate "$root/usr/share/applications/velt-ui.desktop"
check "no path of the build machine in the programs" \
  bash -c '! grep -q -F -e "$1" -e "$2" "${@:3}"' _ "$PWD" "$(realpath "$BUILD_DIR")" \
  "$root/usr/bin/velt-ui" "$root/usr/bin/velt-cli" "$root/usr/libexec/velt-ui/velt-cli" "$root/usr/bin/velt-sim"
check "velt-sim starts" bash -c '"$1" --help | head -1 | grep -q "^Usage: velt-sim"' _ "$root/usr/bin/velt-sim"
check "velt-cli starts from the package root" \
  bash -c 'cd "$1" && usr/bin/velt-cli --help | head -1 | grep -q "^Usage: velt-cli"' _ "$root"
check "velt-cli needs no Qt Gui or Widgets" \
  bash -c '! objdump -p "$1" | grep -E "NEEDED +libQt6(Gui|Widgets)"' _ "$root/usr/libexec/velt-ui/velt-cli"
# The command blocks SIGINT and SIGTERM before anything is loaded and starts the real
# program, which unblocks them once it has its handlers.
check "velt-cli's launcher loads no shared library" \
  bash -c '! objdump -p "$1" | grep -E "NEEDED|INTERP"' _ "$root/usr/bin/velt-cli"

# Start the installed program offscreen with its own empty configuration folders and
# look at it through the probe.
mkdir -p "$work/home" "$work/config" "$work/cache"
status=0
env HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  QT_QPA_PLATFORM=offscreen LD_PRELOAD="$probe" \
  timeout 60 "$root/usr/bin/velt-ui" >"$work/velt-ui.out" 2>"$work/velt-ui.err" || status=$?
grep '^probe: ' "$work/velt-ui.out" || true
probed() { grep -q -x -F "probe: $1" "$work/velt-ui.out"; }
check "velt-ui started and closed normally" test "$status" = 0
check "application icon found" probed "application-icon 256x256"
check "window icon found" probed "window-icon 256x256"
check "toolbar shows the packaged version" probed "toolbar Version $version"
check "About dialog shows the packaged version" probed "about Version $version"
check "License files opens the installed licences" probed "licenses $root/usr/share/velt-ui/licenses"
check "running the program changes nothing in the installation" \
  bash -c 'diff "$1" - <<<"$2"' _ "$work/installed-before" "$(installed)"
if [ "$status" != 0 ] || ! probed "done"; then
  echo "--- velt-ui standard output:" >&2; cat "$work/velt-ui.out" >&2
  echo "--- velt-ui standard error:" >&2; cat "$work/velt-ui.err" >&2
fi

dpkg_root --remove velt-ui
check "removing the package leaves no file or folder" test -z "$(installed)"

if [ "$failures" -gt 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "Package checks passed: $deb"

#!/usr/bin/env bash
# Runs one Windows program under Wine the way the test suites need it: a private Wine
# prefix (made once), the DLLs of the cross-built prefix and of the mingw runtime on the
# search path, no Wine debug output, Qt without a display, and fonts in the Windows font
# folder (where the test programs' offscreen platform looks).
#   wine-run.sh PROGRAM.exe [ARG...]
# Environment: VELT_WINDOWS_PREFIX (the dependency prefix; asked of build-deps.sh when
# unset), VELT_WINEPREFIX (default ~/.cache/velt-windows/wineprefix).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=${VELT_WINDOWS_PREFIX:-$(bash "$here/build-deps.sh" --print-prefix)}
cache=${VELT_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velt-windows}
export WINEPREFIX=${VELT_WINEPREFIX:-$cache/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export QT_PLUGIN_PATH=$prefix/plugins
runtime=/usr/lib/gcc/x86_64-w64-mingw32/12-posix
export WINEPATH="$prefix/bin;$runtime;/usr/x86_64-w64-mingw32/lib"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Two runs that find no prefix must not both make one.
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1 || true
    wineserver -w || true
  ) 9>"$WINEPREFIX.lock"
fi
# Wine's prefix holds no fonts of its own: the build machine's DejaVu faces, the ones the
# Linux suites draw with, so that text takes the same room on both.
fonts=$WINEPREFIX/drive_c/windows/Fonts
if [ -d "$fonts" ] && ! ls "$fonts"/DejaVuSans.ttf >/dev/null 2>&1; then
  ln -sf /usr/share/fonts/truetype/dejavu/*.ttf "$fonts"/ 2>/dev/null || true
fi
source "$here/wine-start.sh"
wine "$@"

#!/usr/bin/env bash
# Packages a Windows build folder (made by scripts/windows/build.sh) as
#   velt-ui-<version>-setup.exe      NSIS installer: Program Files, Start menu entry,
#                                    an uninstaller that leaves the user's settings alone
#   velt-ui-<version>-windows-x64.zip  the same files, to run from any folder
# in <build folder>/package/. The folder installed holds the programs, the DLLs they load
# (Qt, the mingw runtime, OpenSSL, libmosquitto, zlib), the Qt plugins for the Windows
# platform and style, and the icon and licence texts the programs find beside them.
# The build folder is put back to a development build afterwards.
#
# Usage: scripts/windows/package.sh [--check]
#   --check  then install and uninstall the installer under Wine and check what the
#            installed program shows (scripts/windows/check-installer.sh)
# Environment: VELT_WINDOWS_BUILD_DIR (default build-windows), VELT_PACKAGED_VERSION
#   (default: formed from git, as scripts/build-package.sh does), JOBS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$root"

check=0
[ "${1:-}" = --check ] && check=1

build=${VELT_WINDOWS_BUILD_DIR:-$root/build-windows}
[ -f "$build/CMakeCache.txt" ] || { echo "No Windows build in $build; run scripts/windows/build.sh first." >&2; exit 1; }
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
prefix=$(bash "$here/build-deps.sh" --print-prefix)
# A filled dependency cache skips build-deps.sh's own installation step.
bash "$here/install-deps.sh"
started=$SECONDS

version=$(bash scripts/packaged-version.sh)
echo "windows: packaging version $version"
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
restore() { cmake -B "$build" -DVELT_PACKAGED_VERSION= >/dev/null || true; }
trap restore EXIT
cmake -B "$build" -DVELT_PACKAGED_VERSION="$version" >/dev/null
cmake --build "$build" --target velt_package_contents -j"$JOBS" >/dev/null

out=$build/package
name=velt-ui-$version
stage=$out/$name
rm -rf "$out"
mkdir -p "$out"
cmake --install "$build" --prefix "$stage" --strip >/dev/null

# Qt finds its plugins beside the program; qt.conf keeps it from looking anywhere else.
mkdir -p "$stage/platforms" "$stage/styles"
cp "$prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
printf '[Paths]\nPrefix = .\nPlugins = .\n' >"$stage/qt.conf"

# Every DLL the programs and plugins import, and what those import in turn, from the
# dependency prefix and the mingw runtime; whatever is found in neither is Windows' own.
search=("$prefix/bin" /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)
imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
queue=("$stage"/*.exe "$stage"/platforms/*.dll "$stage"/styles/*.dll)
system_dlls=()
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r dll; do
    [ -e "$stage/$dll" ] && continue
    found=
    for dir in "${search[@]}"; do
      [ -f "$dir/$dll" ] && { found=$dir/$dll; break; }
    done
    if [ -n "$found" ]; then
      cp "$found" "$stage/$dll"
      x86_64-w64-mingw32-strip --strip-unneeded "$stage/$dll"
      queue+=("$stage/$dll")
    else
      system_dlls+=("$dll")
    fi
  done < <(imports "$file")
done
echo "windows: DLLs shipped: $(cd "$stage" && ls ./*.dll | sed 's|^\./||' | sort | tr '\n' ' ')"
echo "windows: from Windows itself: $(printf '%s\n' "${system_dlls[@]}" | sort -fu | tr '\n' ' ')"

# The uninstaller removes what is listed here and nothing else; folders deepest first.
files=$out/uninstall-files.nsh
(
  cd "$stage"
  find . -type f | sed 's|^\./||' | sort | tr '/' '\\' | sed 's|.*|  Delete "$INSTDIR\\&"|'
  find . -mindepth 1 -type d | sed 's|^\./||' | sort -r | tr '/' '\\' | sed 's|.*|  RMDir "$INSTDIR\\&"|'
) >"$files"

(cd "$out" && rm -f "$name-windows-x64.zip" && zip -q -r -X "$name-windows-x64.zip" "$name")

IFS=. read -r major minor patch < <(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
setup=$out/$name-setup.exe
makensis -V2 -NOCD \
  -DVERSION="$version" -DFILE_VERSION="$major.$minor.$patch.0" \
  -DSTAGE="$stage" -DFILES="$files" -DOUTFILE="$setup" \
  -DICON="$root/packaging/windows/velt-ui.ico" -DSIZE_KB="$(du -sk "$stage" | cut -f1)" \
  "$root/packaging/windows/installer.nsi"

echo "windows: packaging took $((SECONDS - started)) s"
echo "Installer: $setup ($(du -h "$setup" | cut -f1))"
echo "Portable: $out/$name-windows-x64.zip ($(du -h "$out/$name-windows-x64.zip" | cut -f1))"

if [ "$check" = 1 ]; then
  bash "$here/check-installer.sh" "$setup" "$stage"
fi

#!/usr/bin/env bash
# Scales assets/velt-ui.png (256x256) to the smaller hicolor theme sizes under
# packaging/icons. Run it after changing the icon and commit the results; the build
# itself needs no image tools. Needs ImageMagick (convert).
set -euo pipefail
cd "$(dirname "$0")/.."

for size in 16 22 24 32 48 64 128; do
  dir="packaging/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  # No date chunks or profiles, so an unchanged icon gives unchanged files.
  convert assets/velt-ui.png -filter Lanczos -resize "${size}x${size}" -strip \
    -define png:exclude-chunks=date,time "PNG32:$dir/velt-ui.png"
done

#!/usr/bin/env bash
# Scales assets/velt-ui.png (256x256) to the smaller hicolor theme sizes under
# packaging/icons and gathers them into the Windows icon packaging/windows/velt-ui.ico.
# Run it after changing the icon and commit the results; the build itself needs no
# image tools. Needs ImageMagick (convert) and python3.
set -euo pipefail
cd "$(dirname "$0")/.."

for size in 16 22 24 32 48 64 128; do
  dir="packaging/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  # No date chunks or profiles, so an unchanged icon gives unchanged files.
  convert assets/velt-ui.png -filter Lanczos -resize "${size}x${size}" -strip \
    -define png:exclude-chunks=date,time "PNG32:$dir/velt-ui.png"
done

# The Windows icon (program, Start menu entry, installer): the same images as PNG entries
# of one .ico file, which Windows reads since Vista and which stays a few kilobytes.
mkdir -p packaging/windows
python3 - packaging/windows/velt-ui.ico assets/velt-ui.png \
  packaging/icons/hicolor/{128x128,64x64,48x48,32x32,24x24,16x16}/apps/velt-ui.png <<'PY'
import struct, sys
out, *pngs = sys.argv[1:]
images = [open(p, "rb").read() for p in pngs]
header = struct.pack("<HHH", 0, 1, len(images))
entries, offset = b"", 6 + 16 * len(images)
for data in images:
    width, height = struct.unpack(">II", data[16:24])  # from the IHDR chunk
    entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(out, "wb") as f:
    f.write(header + entries + b"".join(images))
PY

#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite, the fuzz smoke runs
# and the sanitizer runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-test}
JOBS=$(nproc 2>/dev/null || echo 2)
# The packaged version is set only while scripts/check-package.sh packages this folder.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELT_PACKAGED_VERSION=
cmake --build "$BUILD_DIR" -j"$JOBS"

export QT_QPA_PLATFORM=offscreen
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$JOBS" --timeout 300)

BUILD_DIR=$BUILD_DIR bash scripts/check-package.sh

bash scripts/fuzz-smoke.sh

# The whole suite again under ASan+UBSan and under ThreadSanitizer, each in its own build folder.
# VELT_SKIP_SANITIZERS=1 leaves them out for a quick local run; CI never sets it.
if [ "${VELT_SKIP_SANITIZERS:-0}" != 1 ]; then
  bash scripts/sanitize.sh
fi

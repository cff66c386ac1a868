#!/usr/bin/env bash
# Prints the version a package shows: VELT_PACKAGED_VERSION when set, else
# 1-{date}-{revision} from git, as a development build would show it ("-dirty" with
# uncommitted changes). SOURCE_DATE_EPOCH pins the date for a repeatable build.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${VELT_PACKAGED_VERSION:-}" ]; then
  echo "$VELT_PACKAGED_VERSION"
  exit 0
fi
day=$(date ${SOURCE_DATE_EPOCH:+-u -d "@$SOURCE_DATE_EPOCH"} +%F)
if ! revision=$(git rev-parse --short=9 HEAD 2>/dev/null); then
  echo "1-$day-uncommitted"
  exit 0
fi
git update-index -q --refresh >/dev/null 2>&1 || true
if git diff-index --quiet HEAD --; then
  echo "1-$day-$revision"
else
  echo "1-$day-$revision-dirty"
fi

# Sourced by the scripts here: `wine`, made once more when Wine's loader ends as it starts.
# Now and then (one start in one to three thousand here) the loader ends with 1 a few
# milliseconds after it was started, before any Windows code has run and without a word;
# a program of ours never ends that soon.
wine() {
  local started status=0
  started=$(date +%s%N)
  command wine "$@" || status=$?
  if [ "$status" != 0 ] && [ $(( ($(date +%s%N) - started) / 1000000 )) -lt 50 ]; then
    echo "wine: ended as it started (exit $status); starting it again" >&2
    status=0
    command wine "$@" || status=$?
  fi
  return "$status"
}
# Also for the checks that run it through `bash -c`.
export -f wine

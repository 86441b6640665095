#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time on its seed corpus.
#   fuzz/run.sh <fuzz build folder> [seconds per target, default 20]
# New inputs go to <build>/fuzz/work/<target>, never into the seeds kept in the repo; a crash
# leaves its input in <build>/fuzz/artifacts/ and fails the run.
set -euo pipefail
FUZZ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=$(cd "$1" && pwd)
SECONDS_EACH=${2:-20}
source "$FUZZ_ROOT/../tools/sanitizers.env"
trap 'rm -f "$HORLIX_LSAN_SUPPRESSIONS"' EXIT
status=0
for target in fuzz_plist fuzz_prefs fuzz_strings fuzz_nib fuzz_script fuzz_selection fuzz_dosattrib fuzz_journal; do
  name=${target#fuzz_}
  work="$BUILD/fuzz/work/$name" artifacts="$BUILD/fuzz/artifacts/$name/"
  mkdir -p "$work" "$artifacts"
  echo "horlix: fuzzing $name for ${SECONDS_EACH}s" >&2
  if ! "$BUILD/fuzz/$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "$FUZZ_ROOT/corpus/$name" \
       > "$BUILD/fuzz/$name.log" 2>&1; then
    echo "horlix: fuzz target $name failed; its log: $BUILD/fuzz/$name.log" >&2
    tail -60 "$BUILD/fuzz/$name.log" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$BUILD/fuzz/$name.log" | tail -1 >&2 || true
  fi
done
exit $status

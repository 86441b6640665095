#!/usr/bin/env bash
# Builds Horlix and runs the whole test suite; then the sanitizer stage (the suite built with
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer in build-asan/) and the fuzz
# stage (each libFuzzer target of build-fuzz/, built with clang, for a bounded time).
# HORLIX_SKIP_SANITIZERS=1 runs the plain suite alone; HORLIX_FUZZ_SECONDS sets each target's time.
# HORLIX_JOBS sets the parallelism of every build and of ctest (default: the number of processors).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
ctest --test-dir "$HORLIX_BUILD" --output-on-failure -j "$HORLIX_JOBS" "$@"
[ "${HORLIX_SKIP_SANITIZERS:-0}" = 1 ] && exit 0

stage() { echo "horlix: $1 ($(date +%T))" >&2; }

stage "sanitizer build in build-asan/"
cmake -S "$HORLIX_ROOT" -B "$HORLIX_ROOT/build-asan" -DHORLIX_SANITIZE=ON >/dev/null
cmake --build "$HORLIX_ROOT/build-asan" -j "$HORLIX_JOBS"
stage "sanitizer tests"
(source "$HORLIX_ROOT/tools/sanitizers.env" && trap 'rm -f "$HORLIX_LSAN_SUPPRESSIONS"' EXIT &&
 ctest --test-dir "$HORLIX_ROOT/build-asan" --output-on-failure -j "$HORLIX_JOBS" "$@")

stage "fuzz build in build-fuzz/"
cmake -S "$HORLIX_ROOT" -B "$HORLIX_ROOT/build-fuzz" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DHORLIX_FUZZ=ON -DHORLIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$HORLIX_ROOT/build-fuzz" -j "$HORLIX_JOBS" --target \
      fuzz_plist fuzz_prefs fuzz_strings fuzz_nib fuzz_script fuzz_selection fuzz_dosattrib fuzz_journal
stage "fuzzing"
"$HORLIX_ROOT/fuzz/run.sh" "$HORLIX_ROOT/build-fuzz" "${HORLIX_FUZZ_SECONDS:-20}"
stage "done"

#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing) and builds everything into build/.
# Sourced by run.sh, which builds only what running needs, and by test.sh.
# HORLIX_JOBS sets the build's parallelism (default: the number of processors).
set -euo pipefail
HORLIX_ROOT=$(cd -P "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
HORLIX_BUILD="${HORLIX_BUILD:-$HORLIX_ROOT/build}"
HORLIX_JOBS="${HORLIX_JOBS:-$(nproc)}"
source "$HORLIX_ROOT/tools/packages.sh"
horlix_install_packages "${HORLIX_PACKAGES[@]}"

if [ "${HORLIX_BUILD_FOR_RUNNING:-0}" = 1 ]; then
  # The host, its desktop module and the bundle; the output kept in a log unless the build fails.
  log="$HORLIX_BUILD/run-build.log"
  echo "horlix: building the host and the plug-in in $HORLIX_BUILD (log: $log)" >&2
  mkdir -p "$HORLIX_BUILD"
  # One build of a tree at a time: two runs started together would race inside it.
  exec 9>"$HORLIX_BUILD/build.lock"
  flock 9
  if ! { cmake -S "$HORLIX_ROOT" -B "$HORLIX_BUILD" &&
         cmake --build "$HORLIX_BUILD" -j "$HORLIX_JOBS" --target horlix-host Horlix; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "horlix: the build failed; the whole output is in $log" >&2
    exit 1
  fi
  exec 9>&-
else
  cmake -S "$HORLIX_ROOT" -B "$HORLIX_BUILD" >/dev/null
  cmake --build "$HORLIX_BUILD" -j "$HORLIX_JOBS"
fi

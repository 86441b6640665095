#!/usr/bin/env bash
# The Horlix touch benchmark: builds a Release tree in build-bench/, makes the test trees and
# times a recursive "Touch..." through the host against find -exec touch and the floor program
# (bench/floor.c) on the same trees, and one file against touch -h.
#   bench/run.sh [--million] [--runs N] [--dir DIR] [--cases a,b] [--no-strace] [--strace-all]
#                [--journal on|off] [--json FILE]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="${HORLIX_BENCH_BUILD:-$ROOT/build-bench}"

source "$ROOT/tools/packages.sh"
horlix_install_packages "${HORLIX_PACKAGES[@]}" linux-perf strace time findutils coreutils

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null
cc -O2 -Wall -o "$BUILD/horlix-floor" "$ROOT/bench/floor.c"
cc -O2 -Wall -o "$BUILD/horlix-launch" "$ROOT/bench/launch.c"
exec python3 "$ROOT/bench/bench.py" --build "$BUILD" "$@"

#!/usr/bin/env bash
# The native menu modules' right-click cost: how long the host takes to answer the menu of one
# item, asked exactly as Thunar's and GNOME Files' modules ask it. Release tree in build-bench/.
#   bench/menu-query.sh [RUNS]      (default 50; the budget is a median under 30 ms)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="${HORLIX_BENCH_BUILD:-$ROOT/build-bench}"

source "$ROOT/tools/packages.sh"
horlix_install_packages "${HORLIX_PACKAGES[@]}"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target horlix-host Horlix horlix-menu-bench >/dev/null
exec "$BUILD/extensions/horlix-menu-bench" "$BUILD/horlix-host" "${1:-50}"

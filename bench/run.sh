#!/usr/bin/env bash
# The Horlix touch benchmark: builds a Release tree in build-bench/, makes the test trees and
# times a recursive "Touch..." through the host against find -exec touch on the same trees.
#   bench/run.sh [--million] [--runs N] [--dir DIR] [--cases a,b] [--no-strace]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="${HORLIX_BENCH_BUILD:-$ROOT/build-bench}"

packages=(build-essential cmake pkg-config libplist-dev libicu-dev nlohmann-json3-dev python3 strace time findutils coreutils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "bench: installing ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "bench: missing Debian packages; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null
exec python3 "$ROOT/bench/bench.py" --build "$BUILD" "$@"

#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing) and builds everything into build/.
# Sourced by run.sh and test.sh.
set -euo pipefail
HORLIX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
HORLIX_BUILD="${HORLIX_BUILD:-$HORLIX_ROOT/build}"
source "$HORLIX_ROOT/tools/packages.sh"
horlix_install_packages "${HORLIX_PACKAGES[@]}"

cmake -S "$HORLIX_ROOT" -B "$HORLIX_BUILD" >/dev/null
cmake --build "$HORLIX_BUILD" -j "$(nproc)"

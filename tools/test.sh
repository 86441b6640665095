#!/usr/bin/env bash
# Builds Horlix and runs the whole test suite.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
ctest --test-dir "$HORLIX_BUILD" --output-on-failure -j "$(nproc)" "$@"

#!/usr/bin/env bash
# Builds what running needs and runs the host on the given paths with the built plug-in bundle.
set -euo pipefail
HORLIX_BUILD_FOR_RUNNING=1
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
exec "$HORLIX_BUILD/horlix-host" --plugins "$HORLIX_BUILD/Horlix.plugin" "$@"

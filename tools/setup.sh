#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing) and builds everything into build/.
# Sourced by run.sh and test.sh.
set -euo pipefail
HORLIX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
HORLIX_BUILD="${HORLIX_BUILD:-$HORLIX_ROOT/build}"

packages=(build-essential cmake pkg-config libplist-dev libicu-dev googletest libgtest-dev libgmock-dev
          python3 attr tmux nlohmann-json3-dev libgtk-3-dev xvfb xdotool x11-utils imagemagick
          adwaita-icon-theme
          clang-14 libclang-rt-14-dev llvm-14)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "horlix: installing ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "horlix: missing Debian packages; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

cmake -S "$HORLIX_ROOT" -B "$HORLIX_BUILD" >/dev/null
cmake --build "$HORLIX_BUILD" -j "$(nproc)"

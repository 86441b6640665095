#!/usr/bin/env bash
# The Debian packages Horlix needs, and the one way they are installed: with apt-get when run as
# root, else by printing the one apt-get line to run. Sourced by setup.sh and bench/run.sh.
HORLIX_PACKAGES=(build-essential cmake pkg-config libplist-dev libicu-dev googletest libgtest-dev libgmock-dev
                 python3 attr tmux nlohmann-json3-dev libgtk-3-dev xvfb xdotool x11-utils imagemagick
                 adwaita-icon-theme libnotify-dev dbus-daemon python3-gi gir1.2-glib-2.0
                 ntfs-3g fusefat dosfstools samba smbclient python3-samba xfsprogs btrfs-progs
                 thunar libthunarx-3-dev libnautilus-extension-dev libjson-glib-dev
                 dbus-x11 at-spi2-core python3-pyatspi gir1.2-atspi-2.0
                 clang-14 libclang-rt-14-dev llvm-14)

# Installs those of the given packages that are missing; fails when it may not.
horlix_install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "horlix: installing ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "horlix: missing Debian packages; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
}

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
# Installed without what they recommend: GNOME Files (for its native menu test) recommends a
# previewer and media codecs that would double the packages installed.
HORLIX_PACKAGES_WITHOUT_RECOMMENDS=(nautilus)

horlix_missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

# Installs those of the given packages (and of HORLIX_PACKAGES_WITHOUT_RECOMMENDS) that are
# missing; fails when it may not.
horlix_install_packages() {
  local missing bare
  mapfile -t missing < <(horlix_missing_packages "$@")
  mapfile -t bare < <(horlix_missing_packages "${HORLIX_PACKAGES_WITHOUT_RECOMMENDS[@]}")
  [ ${#missing[@]} -eq 0 ] && [ ${#bare[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "horlix: installing ${missing[*]} ${bare[*]}" >&2
    apt-get update -qq
    if [ ${#missing[@]} -gt 0 ]; then
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
    if [ ${#bare[@]} -gt 0 ]; then
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${bare[@]}" >/dev/null
    fi
  else
    echo "horlix: missing Debian packages; install them with:" >&2
    [ ${#missing[@]} -eq 0 ] || echo "  sudo apt-get install ${missing[*]}" >&2
    [ ${#bare[@]} -eq 0 ] || echo "  sudo apt-get install --no-install-recommends ${bare[*]}" >&2
    return 1
  fi
}

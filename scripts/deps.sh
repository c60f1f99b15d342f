#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-pdf-dev
  libpoppler-cpp-dev libpoppler-private-dev zlib1g-dev
  libgstreamer1.0-dev gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav gstreamer1.0-pulseaudio gstreamer1.0-plugins-base-apps
  qtkeychain-qt6-dev libcmark-gfm-dev libcmark-gfm-extensions-dev libicu-dev
  fonts-dejavu-core fonts-noto-color-emoji
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools pulseaudio pulseaudio-utils imagemagick
  xdotool libgl-dev desktop-file-utils clang libclang-rt-14-dev poppler-utils
  python3-pyatspi python3-dbus at-spi2-core gcr
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-qpa-plugins libgl-dev
  libxlsxwriter-dev libexpat1-dev nlohmann-json3-dev libsimdjson-dev libvips-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdg-utils x11-utils
  fonts-liberation2 fonts-dejavu-core fontconfig
  python3 python3-openpyxl python3-pil python3-pyclipper
  libgeos-dev libcli11-dev qt6-svg-dev poppler-utils libzip-dev libboost-math-dev python3-scipy python3-yaml
  clang-format ccache
  help2man lintian desktop-file-utils appstream dpkg-dev file librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

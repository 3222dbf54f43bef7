#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests and the program need.
# Non-interactive and idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config git python3
  libzstd-dev zstd
  libfmt-dev
  libexpected-dev
  libgtest-dev libgmock-dev
  libbenchmark-dev
  libsqlite3-dev
  libxxhash-dev
  libre2-dev
  libasio-dev libcli11-dev libicu-dev
  clang libclang-rt-14-dev
  libimgui-dev libglfw3-dev libstb-dev libgl1-mesa-dri libx11-dev libxtst-dev xvfb xdotool zenity
  fonts-noto-core fonts-noto-cjk fonts-symbola
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

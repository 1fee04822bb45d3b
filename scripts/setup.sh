#!/usr/bin/env bash
# Installs the Debian packages the utility, its tests and its tools need (as root, or through sudo).
# Extra package names given as arguments are installed too (the benchmarks add theirs).
set -euo pipefail
packages=(build-essential cmake pkg-config qt6-base-dev qt6-serialport-dev qt6-charts-dev libasound2-dev libgl-dev libmosquitto-dev libssl-dev libsystemd-dev mosquitto mosquitto-clients openssl dpkg-dev file xvfb openbox xauth imagemagick fonts-liberation locales x11-utils iproute2 util-linux qt6-httpserver-dev qt6-websockets-dev libqt6sql6-sqlite libqt6sql6-psql postgresql libcrypt-dev chromium python3 python3-pyatspi at-spi2-core dbus xdotool "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

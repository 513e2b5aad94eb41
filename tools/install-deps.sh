#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PKGS=(
  build-essential cmake pkg-config ninja-build
  libgtest-dev libgmock-dev libbenchmark-dev
  qtbase5-dev libqt5webkit5-dev
  portaudio19-dev libportmidi-dev
  libfluidsynth-dev timgm6mb-soundfont
  fluid-soundfont-gm
  libprotobuf-dev protobuf-compiler
  libjsoncpp-dev libspeexdsp-dev libvorbis-dev
  clang libclang-rt-14-dev
  python3-mido xvfb xauth
  pulseaudio libasound2-plugins
  fonts-dejavu-core fonts-dejavu-extra
  desktop-file-utils shared-mime-info
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs what the build, the program and the tests need on Debian 12.
# Idempotent: packages already present are left alone; runs as root or through sudo.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build ccache lld pkg-config git
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n libgl-dev
  nlohmann-json3-dev libcurl4-openssl-dev libzip-dev ca-certificates
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg openssl mkvtoolnix
  xvfb xauth xdotool trayer python3 fonts-wqy-microhei fonts-noto-color-emoji
  sound-theme-freedesktop pulseaudio-utils
  tzdata
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

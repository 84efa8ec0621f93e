#!/usr/bin/env bash
# Installs, from Debian packages, everything that building, running and testing Wendle needs.
# Idempotent: when every package is already there it does nothing (not even an apt-get update).
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config make
  libsdl2-dev libstb-dev libenet-dev libsodium-dev
  libzstd-dev liblz4-dev libisal-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xdotool libx11-dev
  fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

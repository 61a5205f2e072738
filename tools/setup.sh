#!/usr/bin/env bash
# Installs the Debian 12 packages Tabulon needs to build, test and run.
# Non-interactive; does nothing when every package is already installed.
# The package list is this one place: add a package here and say so.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  g++ cmake ninja-build make libgtest-dev libgmock-dev nlohmann-json3-dev openssl
  libmariadb-dev libboost-regex-dev
  unixodbc unixodbc-dev tdsodbc freetds-bin
  qt6-base-dev libxcb1-dev fonts-dejavu-core
  xvfb openbox xdotool x11-utils
  dpkg-dev file man-db
  mariadb-server mariadb-client galera-4 rsync iproute2
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages are installed"
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo -E); fi
echo "setup: installing ${missing[*]}"
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q \
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${PACKAGES[@]}" </dev/null

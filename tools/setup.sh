#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and their outside
# cross-checks need. Safe to run again.
set -euo pipefail
pkgs=(cmake g++ make pkg-config libnetcdf-dev libnetcdf-c++4-dev libgtest-dev libbenchmark-dev
      gdal-bin python3-gdal netcdf-bin nco cdo imagemagick python3-numpy python3-scipy python3-matplotlib
      clang libclang-rt-14-dev libomp-14-dev mawk bc ninja-build libeigen3-dev time lld strace)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

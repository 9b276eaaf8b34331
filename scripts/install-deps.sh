#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need,
# and only those that are missing. Safe to run again and again.
# libopenblas0-pthread becomes the system's BLAS and LAPACK: the image
# library's Zhang fit solves its normal equations through LAPACK, about four
# times faster with it than with the reference implementation.
#
#   scripts/install-deps.sh           # everything
#   scripts/install-deps.sh --build   # only what configuring and building
#                                     # the project (build/, build-asan/) needs
# test.sh installs the build's packages first and the rest while it compiles.
set -euo pipefail

build_packages=(
  cmake g++ make pkg-config
  libopencv-dev qtbase5-dev libqt5charts5-dev libaravis-dev libusb-1.0-0-dev
  libgtest-dev libbenchmark-dev libx11-dev
  # The ROS calibration parser, linked into the export test when present.
  libcamera-calibration-parsers-dev
)
packages=(
  "${build_packages[@]}"
  libopenblas0-pthread
  xvfb xdotool imagemagick xclip jq aravis-tools
  fonts-liberation fonts-dejavu-core
  # Hangul for the folder choosers' Korean titles; without it they show boxes.
  fonts-nanum
  # The readers of the exported calibration files, used by the export tests.
  python3-mrcal colmap python3-yaml
  # Rasterises the printable board, so its tests measure squares on the page.
  poppler-utils
  # The fuzz targets (scripts/run-fuzz.sh): clang and its libFuzzer runtime.
  clang libclang-rt-14-dev
)
case "${1:-}" in
  "") ;;
  --build) packages=("${build_packages[@]}") ;;
  *) echo "usage: $0 [--build]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    run_as_root=(sudo)
  else
    echo "These packages are missing and this user cannot install them: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${run_as_root[@]}" apt-get update -qq
"${run_as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

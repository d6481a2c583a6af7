#!/usr/bin/env bash
# Installs the Debian packages that building and testing instub needs, when any is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-format libclang-rt-14-dev binutils pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libtomlplusplus-dev libcli11-dev libpng-dev zlib1g-dev
  kbd console-data dosbox ncompress gzip tmux qemu-system-x86 mtools procps
  python3 time bubblewrap
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

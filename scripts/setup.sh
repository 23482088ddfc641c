#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the project needs, skipping what is already there.
#   setup.sh            what building and testing need
#   setup.sh --checks   also the tools that check the Debian package (scripts/package-check.sh)
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-format
  clang libclang-rt-14-dev
  libssl-dev openssl libarchive-dev
  zip python3
  qt6-base-dev qt6-qpa-plugins libgl-dev
  libgtest-dev libgmock-dev
  xvfb xauth fonts-noto-cjk
  time
  dosfstools
  help2man dpkg-dev bash-completion shared-mime-info
)
if [ "${1:-}" = --checks ]; then
  packages+=(desktop-file-utils appstream lintian man-db groff-base mmdebstrap zip xz-utils)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the project needs, skipping what is already there.
#   setup.sh            what building and testing need
#   setup.sh --checks   also the tools that check the Debian package (scripts/package-check.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake ninja-build g++ pkg-config clang-format
  clang libclang-rt-14-dev
  libssl-dev openssl libarchive-dev zlib1g-dev libisal-dev
  zip unzip libarchive-tools p7zip-full python3
  qt6-base-dev qt6-qpa-plugins libgl-dev
  libgtest-dev libgmock-dev
  libxcb1-dev libwayland-dev
  xvfb xauth fonts-noto-cjk qt6-translations-l10n
  openbox xdotool imagemagick x11-utils xxd
  qt6-gtk-platformtheme
  weston qt6-wayland
  dbus dbus-bin at-spi2-core python3-pyatspi orca
  locales
  time coreutils diffutils
  dosfstools fusefat
  help2man dpkg-dev bash-completion shared-mime-info
  # The differential corpus's other writers, and the ZIP files Debian ships that it reads as
  # they are (tests/archive/corpus/differential.py).
  openjdk-17-jdk-headless golang-go libarchive-zip-perl
  libcommons-lang3-java libjsr305-java junit4 python3-pip-whl python3-setuptools-whl
)
if [ "${1:-}" = --checks ]; then
  packages+=(desktop-file-utils appstream lintian man-db groff-base mmdebstrap zip xz-utils)
fi

# Locales the tests read names and draw the dialog in, as /etc/locale.gen names them. They are
# enabled there and made by locale-gen, so that they stay when the locales package is upgraded
# (it runs locale-gen again); the tests fail where one is missing.
locales=("C.UTF-8 UTF-8" "en_US.UTF-8 UTF-8" "zh_CN.UTF-8 UTF-8" "zh_CN.GB18030 GB18030"
  "zh_CN.GBK GBK")

# As `locale -a` lists them: zh_CN.UTF-8 is zh_CN.utf8.
installed_locale() { locale -a 2>/dev/null | grep -qix "$(echo "${1%% *}" | sed 's/UTF-8/utf8/')"; }

generate_locales() {
  local entry wanted=()
  for entry in "${locales[@]}"; do
    installed_locale "$entry" || wanted+=("$entry")
  done
  [ ${#wanted[@]} -gt 0 ] || return 0
  echo "Generating locales: ${wanted[*]}"
  # All of them enabled, where listed and commented out, added where not listed at all, so
  # that an upgrade keeps them all; --keep-existing keeps locales made in other ways.
  for entry in "${locales[@]}"; do
    "${sudo_cmd[@]}" sed -i "s/^# *$entry\$/$entry/" /etc/locale.gen
    grep -qx "$entry" /etc/locale.gen || echo "$entry" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  done
  "${sudo_cmd[@]}" locale-gen --keep-existing >/dev/null
  for entry in "${wanted[@]}"; do
    installed_locale "$entry" || { echo "setup: locale ${entry%% *} could not be made" >&2; exit 1; }
  done
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm from Debian where the machine has none; one installed otherwise is kept.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
generate_locales

# The corpus's writers from npm, at the versions tests/archive/corpus/writers/package-lock.json
# pins, into build-tools/ (which git ignores); installed again only when the lock changes. No
# package's install scripts run: the corpus only calls their code.
install_npm_writers() {
  local source=$root/tests/archive/corpus/writers target=$root/build-tools/corpus-npm
  cmp -s "$source/package-lock.json" "$target/installed-lock.json" && return 0
  echo "Installing the corpus's npm writers into $target"
  rm -rf "$target"
  mkdir -p "$target"
  cp "$source/package.json" "$source/package-lock.json" "$target/"
  (cd "$target" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$source/package-lock.json" "$target/installed-lock.json"
}
install_npm_writers

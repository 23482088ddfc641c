#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and makes the Debian package:
#   package.sh [BUILD_DIR] [extra cmake arguments...]   writes BUILD_DIR/quarn_<version>_<arch>.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build" "$@" >&2
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/quarn_*_"$(dpkg --print-architecture)".deb

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and makes the Debian packages:
#   package.sh [BUILD_DIR] [extra cmake arguments...]
# writes BUILD_DIR/quarn-cli_<version>_<arch>.deb (the command-line program alone) and
# BUILD_DIR/quarn_<version>_<arch>.deb (the dialog, depending on the first), and lists them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build" "$@" >&2
# Only what this run writes is listed: no package of an older version or build stays behind.
rm -f "$build"/quarn_*.deb "$build"/quarn-cli_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
find "$build" -maxdepth 1 -name 'quarn*.deb' | LC_ALL=C sort

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs every test.
#   test.sh [--asan|--tsan] [--werror]
#   (none)      the normal build
#   --asan      AddressSanitizer + UndefinedBehaviorSanitizer build
#   --tsan      ThreadSanitizer build (the threaded tests)
#   --werror    every warning is an error (CI passes it; also on when CI=true)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"

build=$root/build
args=()
filter=()
werror=OFF
[ "${CI:-}" = true ] && werror=ON
for option in "$@"; do
  case "$option" in
    --asan) build=$root/build-asan; args+=(-DQUARN_SANITIZE="address;undefined") ;;
    --tsan) build=$root/build-tsan; args+=(-DQUARN_SANITIZE=thread); filter=(-L threads) ;;
    --werror) werror=ON ;;
    *) echo "usage: $0 [--asan|--tsan] [--werror]" >&2; exit 2 ;;
  esac
done
# Said each time: a build folder remembers its last setting.
args+=(-DQUARN_WERROR=$werror)

bash "$root/scripts/build.sh" "$build" "${args[@]}"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp}
cd "$build"
ctest --output-on-failure -j"$(nproc)" "${filter[@]}"

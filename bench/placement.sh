#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What putting each extracted file in place costs: quarn-cli extract of an archive of many small
# files into a new folder, then again with --force over them, timed per file. Run on the file
# system of ${TMPDIR:-/tmp} (ext4 on most machines) and, with --fusefat, on a FAT image mounted
# with fusefat, where there are no unnamed files, no hard links and no renameat2 flags, so every
# file is a listed hidden temporary renamed into place once its name is seen free.
#
# Usage: bench/placement.sh [--cli PATH] [--files N] [--rounds N] [--fusefat]
#   --cli PATH   quarn-cli to measure (default: build/bin/quarn-cli), e.g. an older build
#   --files N    files in the archive, 1 KiB each, 30 to a folder (default 1500): fusefat loses
#                entries once a folder's directory outgrows its first cluster (32 KiB here)
#   --rounds N   runs of each command; the median is reported (default 3)
#   --fusefat    also measure on fusefat (needs root, /dev/fuse, fusefat and mkfs.vfat)
# Needs python3, /usr/bin/time and build/bin/quarn-make-package. The work files live in a
# temporary directory under ${TMPDIR:-/tmp}, removed at exit.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
cli="$repo/build/bin/quarn-cli"
maker="$repo/build/bin/quarn-make-package"
files=1500
rounds=3
fusefat=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli="${2:?--cli needs a path}"; shift 2 ;;
    --files) files="${2:?--files needs a number}"; shift 2 ;;
    --rounds) rounds="${2:?--rounds needs a number}"; shift 2 ;;
    --fusefat) fusefat=1; shift ;;
    -h|--help) sed -n '3,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "placement.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
for tool in "$cli" "$maker"; do
  [ -x "$tool" ] || { echo "placement.sh: $tool is missing; build first" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-placement-XXXXXX")
mounted=""
cleanup() {
  [ -n "$mounted" ] && fusermount -u "$mounted" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

head -c 24 /dev/urandom | base64 > "$work/password"
python3 - "$work/files.zip" "$files" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(int(sys.argv[2])):
        z.writestr('d%d/k%05d.pem' % (i % max(1, int(sys.argv[2]) // 30), i),
                   ('key %d ' % i * 200)[:1024])
PY
"$maker" "$work/files.zip" "$work/files.qn" < "$work/password"

# Median wall seconds of `extract` into $1, per file in microseconds; $2 is --force or empty.
per_file() {
  local into=$1 force=$2 times=()
  for _ in $(seq "$rounds"); do
    [ -z "$force" ] && rm -rf "$into"
    /usr/bin/time -o "$work/time" -f "%e" "$cli" extract "$work/files.qn" -C "$into" $force \
      --password-file "$work/password" >/dev/null 2>&1
    times+=("$(tail -1 "$work/time")")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (rounds + 1) / 2 ))p" |
    awk -v n="$files" '{ printf "%.0f", $1 * 1e6 / n }'
}

report() {
  local name=$1 into=$2
  local new replace
  new=$(per_file "$into" "")
  replace=$(per_file "$into" --force)
  printf '%-10s new files: %6s us/file   --force over them: %6s us/file\n' "$name" "$new" "$replace"
}

report "$(df --output=fstype "$work" | tail -1)" "$work/out"
if [ "$fusefat" = 1 ]; then
  if [ ! -e /dev/fuse ] || ! command -v fusefat >/dev/null; then
    echo "fusefat: skipped (no /dev/fuse or no fusefat)"
    exit 0
  fi
  truncate -s 256M "$work/fat.img"
  mkfs.vfat -s 64 "$work/fat.img" >/dev/null
  mkdir "$work/fat"
  fusefat -o rw+ "$work/fat.img" "$work/fat" >/dev/null 2>&1
  mounted="$work/fat"
  report fusefat "$work/fat/out"
fi

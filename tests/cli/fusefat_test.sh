#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Kills on a real FAT file system, through fusefat: no unnamed files, no hard links, no
# renameat2 flags, and it folds case without saying so. First an archive of names that differ
# only in case is refused before anything is written. Then ROUNDS times (default 20) quarn-cli extract is killed (SIGKILL)
# at a random moment of an extraction of FILES files (default 1,500); after each kill every file
# under its final name must be whole, and the next run, with or without --force, must leave no
# temporary and no record.
#   fusefat_test.sh QUARN_CLI QUARN_MAKE_PACKAGE [FILES [ROUNDS]]
# Exit 77 (skipped) where FUSE or fusefat is not available or mounting is not allowed.
# fusefat loses directory entries once a folder's directory outgrows its first cluster, whatever
# writes them: the image has 32 KiB clusters and the archive 30 files per folder.
set -uo pipefail
cli=$1 maker=$2 files=${3:-1500} rounds=${4:-20}
skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "needs root to mount"
[ -e /dev/fuse ] || skip "no /dev/fuse"
command -v fusefat >/dev/null || skip "fusefat is not installed (scripts/setup.sh installs it)"
command -v mkfs.vfat >/dev/null || skip "mkfs.vfat is not installed (dosfstools)"

work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-fusefat-XXXXXX")
mounted=""
cleanup() {
  [ -n "$mounted" ] && fusermount -u "$mounted" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

truncate -s 256M "$work/fat.img" && mkfs.vfat -s 64 "$work/fat.img" >/dev/null ||
  skip "mkfs.vfat failed"
mkdir "$work/fat"
fusefat -o rw+ "$work/fat.img" "$work/fat" >/dev/null 2>&1 || skip "fusefat could not mount"
mounted="$work/fat"

echo "kill test password" > "$work/password"
python3 - "$work/files.zip" "$files" <<'PY'
import sys, zipfile
count = int(sys.argv[2])
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(count):
        z.writestr('d%d/k%04d.pem' % (i % max(1, count // 30), i), 'key %d\n' % i * (1 + i % 40))
PY
"$maker" "$work/files.zip" "$work/files.qn" < "$work/password" || exit 1
out="$work/fat/out"

# Every file under a final name is whole; with "clean", no hidden name is left either.
check() {
  python3 - "$out" "$1" <<'PY'
import os, sys
root, clean = sys.argv[1], sys.argv[2] == 'clean'
bad = []
for folder, _, names in os.walk(root):
    for name in names:
        path = os.path.join(folder, name)
        if name.startswith('.'):
            if clean: bad.append('left behind: ' + path)
            continue
        i = int(name[1:5])
        if open(path).read() != 'key %d\n' % i * (1 + i % 40):
            bad.append('not whole: %s (%d bytes)' % (path, os.path.getsize(path)))
if bad: print('\n'.join(bad[:10]))
sys.exit(1 if bad else 0)
PY
}

python3 - "$work/case.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name in ('readme.txt', 'Key.pem', 'key.pem'):
        z.writestr(name, name)
PY
"$maker" "$work/case.zip" "$work/case.qn" < "$work/password" || exit 1
for force in "" --force; do
  "$cli" extract "$work/case.qn" -C "$work/fat/case" $force --password-file "$work/password" \
    >/dev/null 2>&1
  status=$?
  [ "$status" = 167 ] || { echo "FAIL: Key.pem and key.pem ($force) ended with $status"; exit 1; }
  [ -z "$(ls -A "$work/fat")" ] || { echo "FAIL: the refusal left" "$work"/fat/*; exit 1; }
done

# How long a whole run takes, new files and over them: kills are drawn from that time.
timed_run() {
  local start
  start=$(date +%s%N)
  "$cli" extract "$work/files.qn" -C "$out" "$@" --password-file "$work/password" >/dev/null 2>&1 ||
    { echo "FAIL: a whole extraction ($*) failed"; exit 1; }
  python3 -c "print(($(date +%s%N) - $start) / 1e9)"
}
new_time=$(timed_run)
force_time=$(timed_run --force)
check clean || { echo "FAIL: after whole extractions"; exit 1; }

failures=0
for round in $(seq 1 "$rounds"); do
  # The first round meets new files, the others replace them; every fifth next run replaces
  # too, the others refuse (168) or, where the kill came before any file, complete the folder.
  force=--force span=$force_time
  if [ "$round" = 1 ]; then
    rm -rf "$out"
    force="" span=$new_time
  fi
  "$cli" extract "$work/files.qn" -C "$out" $force --password-file "$work/password" \
    >/dev/null 2>&1 &
  pid=$!
  sleep "$(python3 -c "import random; print(random.uniform(0, $span))")"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  check any || { echo "FAIL: round $round: after the kill"; failures=$((failures + 1)); }
  next=""
  [ $((round % 5)) = 0 ] && next=--force
  "$cli" extract "$work/files.qn" -C "$out" $next --password-file "$work/password" \
    >/dev/null 2>&1
  status=$?
  if [ "$status" != 0 ] && [ "$status" != 168 ]; then
    echo "FAIL: round $round: the next run ($next) ended with $status"
    failures=$((failures + 1))
  fi
  check clean || { echo "FAIL: round $round: after the next run"; failures=$((failures + 1)); }
done
[ $failures = 0 ] || exit 1
echo "fusefat: $rounds kills of extractions of $files files (a whole run ${new_time}s new," \
  "${force_time}s over them): every file whole or absent, nothing left behind"

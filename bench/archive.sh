#!/usr/bin/env bash
# Memory and throughput of the commands that read the archive inside a package:
# quarn-cli list, check (full and --quick) and extract.
#
# Makes its own archives with the zip command (a large one holding one stored file of random
# bytes, a small one of 1 MiB, and a large deflated one of compressible text), wraps each into a
# package with the openssl command, then runs every command once on each package under
# /usr/bin/time -v and reports wall time, throughput and peak RSS. Memory is flat when the
# peak RSS of the large packages matches that of the small one.
#
# Usage: bench/archive.sh [--cli PATH] [--large-mib M]
#   --cli PATH      quarn-cli to measure (default: build-bench/bin/quarn-cli, built as
#                   Release if missing)
#   --large-mib M   size of the large archives in MiB (default 1024)
# The work files live in a temporary directory under ${TMPDIR:-/tmp}, removed at exit; it
# needs about three times the large size in free space.
# Exit status: 0 when the report was made; 1 when a command failed or extracted other bytes;
# 2 for a usage error or a missing tool.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
cli=""
large_mib=1024

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli="${2:?--cli needs a path}"; shift 2 ;;
    --large-mib) large_mib="${2:?--large-mib needs a number}"; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "archive.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
[[ "$large_mib" =~ ^[1-9][0-9]*$ ]] || { echo "archive.sh: '$large_mib' is not a positive number" >&2; exit 2; }
for tool in openssl zip cmp xxd; do
  command -v "$tool" >/dev/null || { echo "archive.sh: $tool is missing" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "archive.sh: /usr/bin/time is missing (Debian package 'time')" >&2; exit 2; }

if [ -z "$cli" ]; then
  cli="$repo/build-bench/bin/quarn-cli"
  if [ ! -x "$cli" ] || [ "$cli" -ot "$repo/archive/extractor.cpp" ]; then
    echo "== building Release quarn-cli into build-bench/"
    cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQUARN_BUILD_TESTS=OFF -DQUARN_BUILD_GUI=OFF >/dev/null
    cmake --build "$repo/build-bench" --target quarn-cli >/dev/null
  fi
fi
[ -x "$cli" ] || { echo "archive.sh: $cli is not an executable" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quarn-archive-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
umask 077
password="$(openssl rand -hex 12)"
printf '%s\n' "$password" >"$work/password"

# package NAME: wraps NAME.zip into NAME.qn the way a producer does (PKCS#7 padding).
package() {
  local base="$work/$1" salt key iv digest
  salt="$(openssl rand -hex 8)"
  digest="$(printf '%s' "$password" | openssl md5 -binary | xxd -p)"
  key="$(printf '%s%s' "$digest" "$salt" | xxd -r -p | openssl md5 -binary | xxd -p)"
  iv="$(printf '%s%s%s' "$key" "$digest" "$salt" | xxd -r -p | openssl md5 -binary | xxd -p)"
  { printf 'QRN3\000\000\000\000'; printf '%s' "$salt" | xxd -r -p
    openssl enc -aes-128-cbc -K "$key" -iv "$iv" -in "$base.zip"; } >"$base.qn"
  rm -f "$base.zip"
}

echo "== $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== making archives in $work"
mkdir "$work/src"
head -c $((large_mib * 1024 * 1024)) /dev/urandom >"$work/src/random.bin"
(cd "$work/src" && zip -q -0 "$work/stored.zip" random.bin)
rm -f "$work/src/random.bin"
head -c $((1024 * 1024)) /dev/urandom >"$work/src/small.bin"
(cd "$work/src" && zip -q -0 "$work/small.zip" small.bin)
rm -f "$work/src/small.bin"
# yes ends by SIGPIPE once head has enough, which pipefail would take for a failure.
{ yes 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG9mZmljZSBrZXkgZm9yIHRoZSBiZW5jaG1hcmsK bench@quarn' || true; } |
  head -c $((large_mib * 1024 * 1024)) >"$work/src/keys.txt"
(cd "$work/src" && zip -q -1 "$work/deflated.zip" keys.txt)
cp "$work/src/keys.txt" "$work/keys.expected"
rm -f "$work/src/keys.txt"
for name in stored small deflated; do package "$name"; done

# run LABEL PACKAGE-MIB CMD...: runs CMD under /usr/bin/time -v and prints one report line.
failed=0
run() {
  local label="$1" mib="$2"
  shift 2
  local status=0
  /usr/bin/time -v -o "$work/time.txt" "$@" <"$work/password" >/dev/null 2>"$work/err.txt" \
    || status=$?
  local wall rss seconds
  wall="$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")"
  rss="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")"
  seconds="$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')"
  awk -v l="$label" -v w="$seconds" -v r="$rss" -v m="$mib" -v s="$status" 'BEGIN {
    rate = (w > 0 && m > 1) ? sprintf("%7.0f MiB/s", m / w) : "           -";
    printf "%-34s %7.2f s %s %9d KiB   status %d\n", l, w, rate, r, s }'
  if [ "$status" -ne 0 ]; then failed=1; cat "$work/err.txt" >&2; fi
}

stored="$work/stored.qn"
deflated="$work/deflated.qn"
small="$work/small.qn"
echo
printf '%-34s %9s %12s %13s\n' "command" "wall" "throughput" "peak RSS"
run "list, 1 MiB" 1 "$cli" list "$small" --password-stdin
run "list, ${large_mib} MiB stored" "$large_mib" "$cli" list "$stored" --password-stdin
run "check --quick, ${large_mib} MiB stored" "$large_mib" "$cli" check "$stored" --quick --password-stdin
run "check, 1 MiB" 1 "$cli" check "$small" --password-stdin
run "check, ${large_mib} MiB stored" "$large_mib" "$cli" check "$stored" --password-stdin
run "check, ${large_mib} MiB deflated" "$large_mib" "$cli" check "$deflated" --password-stdin
run "extract, 1 MiB" 1 "$cli" extract "$small" -C "$work/out-small" --password-stdin
run "extract, ${large_mib} MiB stored" "$large_mib" "$cli" extract "$stored" -C "$work/out-stored" --password-stdin
run "extract, ${large_mib} MiB deflated" "$large_mib" "$cli" extract "$deflated" -C "$work/out-deflated" --password-stdin
if ! cmp -s "$work/out-deflated/keys.txt" "$work/keys.expected"; then
  echo "FAIL: the extracted file differs from the archived one" >&2
  failed=1
fi
exit "$failed"

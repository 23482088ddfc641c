#!/usr/bin/env bash
# Memory and throughput of the commands that read the archive inside a package:
# quarn-cli list, check (full and --quick) and extract; then extract and check side by side with
# what a user does without quarn-cli.
#
# Makes its own archives with the zip command (a large one holding one stored file of random
# bytes, a small one of 1 MiB, and a large deflated one of compressible text), wraps each into a
# package with the openssl command, then runs every command once on each package under
# /usr/bin/time -v and reports wall time, throughput and peak RSS. Memory is flat when the
# peak RSS of the large packages matches that of the small one.
#
# Side by side, in N rounds of alternating order, on two more archives made with Python's
# zipfile (files: 1,536 files of 256 KiB, half random and stored, half text and deflated;
# tiny: 100,000 entries of a few bytes in 100 folders):
#   extract   quarn-cli extract PACKAGE -C DIR
#   pipeline  openssl enc -d to a temporary .zip, bsdtar -x, removing the .zip, sync
#   check     quarn-cli check PACKAGE
#   unzip     openssl enc -d to a temporary .zip, unzip -tq, removing the .zip
# and reports the medians of the per-round ratios extract / pipeline (target <= 0.90 for both
# archives) and check / unzip (target <= 0.35 on the files archive), with peak RSS.
#
# Usage: bench/archive.sh [--cli PATH] [--large-mib M] [--rounds N] [--ratios-only]
#   --cli PATH      quarn-cli to measure (default: build-bench/bin/quarn-cli, built as
#                   Release when missing or stale)
#   --large-mib M   size of the large archives in MiB (default 1024)
#   --rounds N      rounds side by side (default 3)
#   --ratios-only   only the side-by-side rounds
# The work files live in a temporary directory under ${TMPDIR:-/tmp}, removed at exit; it
# needs about three times the large size in free space, and 1.5 GiB for the rounds.
# Exit status: 0 when the report was made; 1 when a command failed or extracted other bytes;
# 2 for a usage error or a missing tool.
set -euo pipefail

bench_name=archive.sh
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
cli=""
large_mib=1024
rounds=3
ratios_only=0

while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli="${2:?--cli needs a path}"; shift 2 ;;
    --large-mib) large_mib="${2:?--large-mib needs a number}"; shift 2 ;;
    --rounds) rounds="${2:?--rounds needs a number}"; shift 2 ;;
    --ratios-only) ratios_only=1; shift ;;
    -h|--help) bench_usage "$0"; exit 0 ;;
    *) echo "archive.sh: unknown option $1" >&2; bench_usage "$0" >&2; exit 2 ;;
  esac
done
bench_need_numbers "$large_mib" "$rounds"
bench_need_tools openssl zip unzip bsdtar python3 cmp
bench_cli "$cli"
bench_workdir quarn-archive-bench

# package NAME [keep]: wraps NAME.zip into NAME.qn, with NAME.keyiv for the openssl peer; the
# archive goes, and the bare payload NAME.payload too unless kept.
package() {
  bench_package "$work/$1"
  rm -f "$work/$1.zip"
  [ "${2:-}" = keep ] || rm -f "$work/$1.payload"
}

echo "== $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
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

# One command after another on each package, with its throughput and peak RSS.
one_by_one() {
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
  rm -rf "$work"/src "$work"/out-* "$work"/stored.qn "$work"/small.qn "$work"/deflated.qn \
    "$work/keys.expected"
}

# Side by side: each round runs quarn-cli and what a user would do without it, in an order that
# turns each round. Outputs are removed and the removal made durable before every run, so no run
# pays for freeing what the one before wrote.
timed() {  # timed LABEL CMD...: one sample of CMD, after the outputs are gone for good
  local label="$1"
  shift
  bench_fresh "$work/out" "$work/tmp.zip"
  bench_timed "$label" "$work/password" "$@"
  [ "$(tail -n 1 "$work/samples" | cut -d' ' -f6)" = 0 ] || failed=1
}
pipeline() {  # pipeline NAME: what a user does without quarn-cli to extract
  local key iv
  read -r key iv <"$work/$1.keyiv"
  openssl enc -d -aes-128-cbc -K "$key" -iv "$iv" -in "$work/$1.payload" -out "$work/tmp.zip" &&
    mkdir "$work/out" && bsdtar -xf "$work/tmp.zip" -C "$work/out" && rm "$work/tmp.zip" && sync
}
unzip_test() {  # unzip_test NAME: what a user does without quarn-cli to check
  local key iv
  read -r key iv <"$work/$1.keyiv"
  openssl enc -d -aes-128-cbc -K "$key" -iv "$iv" -in "$work/$1.payload" -out "$work/tmp.zip" &&
    unzip -tq "$work/tmp.zip" >/dev/null && rm "$work/tmp.zip"
}
export -f pipeline unzip_test
export work

side_by_side() {
  echo "== making the side-by-side archives in $work"
  bench_zip files "$work/files.zip" 768
  bench_zip tiny "$work/tiny.zip" 100000
  for name in files tiny; do package "$name" keep; done
  echo "== checking that quarn-cli extracts what bsdtar does"
  for name in files tiny; do
    rm -rf "$work/out" "$work/same"
    if ! "$cli" extract "$work/$name.qn" -C "$work/same" --password-stdin <"$work/password" \
        2>"$work/err.txt" || ! pipeline "$name" || ! diff -r "$work/same" "$work/out" >/dev/null; then
      echo "   FAIL: the $name archive extracts differently" >&2
      cat "$work/err.txt" >&2
      exit 1
    fi
    echo "   ok: $name"
  done
  rm -rf "$work/out" "$work/same"
  echo "== $rounds rounds side by side"
  for ((bench_round = 1; bench_round <= rounds; bench_round++)); do
    r="$bench_round"
    for name in files tiny; do
      if ((r % 2)); then
        timed "extract_$name" "$cli" extract "$work/$name.qn" -C "$work/out" --password-stdin
        timed "pipeline_$name" bash -c "pipeline $name"
      else
        timed "pipeline_$name" bash -c "pipeline $name"
        timed "extract_$name" "$cli" extract "$work/$name.qn" -C "$work/out" --password-stdin
      fi
    done
    timed check_files "$cli" check "$work/files.qn" --password-stdin
    timed unzip_files bash -c "unzip_test files"
    echo "   round $r/$rounds: $(tail -n 6 "$work/samples" | awk '{printf "%s %.2fs  ", $1, $2}')"
  done
  rm -rf "$work/out" "$work/tmp.zip"
  python3 - "$work/samples" <<'PYTHON'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    label, wall, _, _, rss, status, _ = line.split()
    runs.setdefault(label, []).append((float(wall), int(rss), status == "0"))
print()
print(f"{'command':28} {'median wall':>12} {'min wall':>9} {'peak RSS':>12}")
for label in ("extract_files", "pipeline_files", "extract_tiny", "pipeline_tiny", "check_files",
              "unzip_files"):
    walls = [w for w, _, _ in runs.get(label, [])]
    rss = max((m for _, m, _ in runs.get(label, [])), default=0)
    if walls:
        print(f"{label:28} {statistics.median(walls):10.2f} s {min(walls):7.2f} s {rss:8d} KiB")
print()
print("median of the per-round ratios (ratio of the minima in brackets)")
for a, b, target, title in (("extract_files", "pipeline_files", 0.90, "extract / pipeline, 1,536 files"),
                            ("extract_tiny", "pipeline_tiny", 0.90, "extract / pipeline, 100,000 tiny"),
                            ("check_files", "unzip_files", 0.35, "check / openssl + unzip -tq")):
    pairs = [x[0] / y[0] for x, y in zip(runs.get(a, []), runs.get(b, [])) if y[0] > 0]
    if not pairs:
        continue
    ratio = statistics.median(pairs)
    floor = min(w for w, _, _ in runs[a]) / min(w for w, _, _ in runs[b])
    verdict = "PASS" if ratio <= target else "MISS"
    print(f"{title:36} {ratio:5.2f} [{floor:4.2f}]   (target <= {target:.2f})   {verdict}")
PYTHON
}

[ "$ratios_only" -eq 1 ] || one_by_one
side_by_side
exit "$failed"

#!/usr/bin/env bash
# quarn-cli against the best tool for the same work on the plain ZIP, every target ratio in one
# run: N rounds, each running every pair below once in an order that turns each round, then the
# median of the per-round ratios with its spread (lowest and highest round) and a verdict.
#
#   row  measure                                   quarn-cli            yardstick          target
#   1    extract, 1,536 files / 384 MiB, wall      extract -C DIR       bsdtar -xf + sync  <= 0.70
#   2    extract, 100,000 tiny entries, wall       extract -C DIR       bsdtar -xf + sync  <= 0.80
#   3    check, the 1,536 files, wall              check                bsdtar -xOf        <= 0.60
#   4    decrypt, 512 MiB, wall                    decrypt --force      dd conv=fsync      <= 1.00
#   5    decrypt, 512 MiB, CPU (user + sys)        decrypt --force      openssl enc -d     <= 0.35
#   6    peak RSS, 100,000 entries                 list, check, extract bsdtar -tf, -xOf, -xf
#                                                  quarn-cli <= 21 MB, and its ratio to bsdtar
#   7    peak RSS, 1,000,000 entries               the same             the same       <= 160 MB
#   8    decrypt peak RSS, 512 MiB less 1 MiB package                                  <= +2 MiB
#   9    extract one 1 KiB entry of the 1,536    extract -C DIR NAME  the whole extract  <= 0.05
#        files and it, wall; and what it reads   bytes read outside that entry, the central
#        of the package (strace)                 directory and the local headers:       0
#   10   --threads 1, 2, 4 and 8, each against its yardstick in the same round:
#        check, the 1,536 files, wall              check --threads T    bsdtar -xOf   8: <= 0.25
#        extract, the 1,536 files, wall            extract --threads T  bsdtar -xf + sync  <= 0.45
#        extract, 100,000 tiny entries, wall       extract --threads T  bsdtar -xf + sync  <= 0.45
#        check's speed-up from 1 to 4 threads (wall at 1 / wall at 4)                  >= 3
#        peak RSS at 8 threads / at 1 thread, each of the three                        <= 1.2
#        Rows 1 to 3 and 6 run with the default number of workers (the cores the process
#        may use, at most 8), row 10 with each number given.
#
# The archives are made with Python's zipfile and wrapped into packages with the openssl command
# (files: half random bytes stored, half text deflated, 256 KiB each; tiny entries stored, of a
# few bytes, 1,000 to a folder; the 512 MiB and 1 MiB archives hold one stored file of random
# bytes; row 9's archive has a stored key of 1 KiB between the two halves of the files).
# bsdtar reads the plain archive, quarn-cli the package; the password reaches quarn-cli
# on its standard input. Before the rounds, each pair's outputs are compared once (diff -r of the
# extracted trees, the listed names, cmp of the decrypted archive); every input is read again
# before each round, so that all of them come from the page cache. Before each run the previous
# output is removed and the removal made durable (sync). Peak RSS is what /usr/bin/time reports
# in KiB; MB here are 1,000 of those, the unit of the targets (bsdtar's 162 MB at 1,000,000
# entries is 161,9xx KiB), so the limits are 21,000 and 160,000 KiB.
#
# Usage: bench/ratios.sh [--cli PATH] [--rounds N] [--rows LIST] [--skip-million] [--shrink N]
#   --cli PATH      quarn-cli to measure (default: build-bench/bin/quarn-cli, built as Release
#                   when missing or stale)
#   --rounds N      rounds (default 5)
#   --rows LIST     only these rows, as 1,3 or 4-6 (default: all)
#   --skip-million  leave out row 7, whose archive alone takes minutes to make and extract
#   --shrink N      every archive N times smaller (sizes and entry counts), to try the script
#                   quickly; the verdicts are then for the smaller archives
# The work files live in a temporary directory under ${TMPDIR:-/tmp}, removed at exit; the
# disk needed is printed before anything is made (about 14 GiB and 2.2 million inodes with
# row 7, 4.7 GiB and 0.2 million without).
# Exit status: 0 when the report was made, targets met or not; 1 when quarn-cli's output
# differed from the yardstick's or a run failed; 2 for a usage error, a missing tool or too
# little disk.
set -euo pipefail

bench_name=ratios.sh
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

cli_given=""
rounds=5
rows_given="1-10"
skip_million=0
shrink=1
while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli_given="${2:?--cli needs a path}"; shift 2 ;;
    --rounds) rounds="${2:?--rounds needs a number}"; shift 2 ;;
    --rows) rows_given="${2:?--rows needs a list such as 1,3 or 4-6}"; shift 2 ;;
    --skip-million) skip_million=1; shift ;;
    --shrink) shrink="${2:?--shrink needs a number}"; shift 2 ;;
    -h|--help) bench_usage "$0"; exit 0 ;;
    *) echo "ratios.sh: unknown option $1" >&2; bench_usage "$0" >&2; exit 2 ;;
  esac
done
bench_need_numbers "$rounds" "$shrink"

declare -A row=()
IFS=, read -ra parts <<<"$rows_given"
for part in "${parts[@]}"; do
  if [[ "$part" =~ ^([1-9]|10)-([1-9]|10)$ ]]; then
    for ((i = BASH_REMATCH[1]; i <= BASH_REMATCH[2]; i++)); do row[$i]=1; done
  elif [[ "$part" =~ ^([1-9]|10)$ ]]; then
    row[$part]=1
  else
    bench_fail 2 "--rows takes row numbers 1 to 10 as 1,3 or 4-6, not '$rows_given'"
  fi
done
[ "$skip_million" -eq 0 ] || unset 'row[7]'
[ ${#row[@]} -gt 0 ] || bench_fail 2 "no row left to measure"
has() {  # has ROW...: whether any of these rows is measured
  local r
  for r; do [ -n "${row[$r]:-}" ] && return 0; done
  return 1
}

bench_need_tools openssl python3 bsdtar dd cmp diff sync stat df
if has 9; then bench_need_tools strace; fi
bench_cli "$cli_given"

# Sizes, divided by --shrink (at least a few entries, 2 MiB for the large archive).
pairs=$((768 / shrink > 0 ? 768 / shrink : 1))  # files: one random, one text per pair
tiny=$((100000 / shrink > 100 ? 100000 / shrink : 100))
million=$((1000000 / shrink > 1000 ? 1000000 / shrink : 1000))
large_mib=$((512 / shrink > 2 ? 512 / shrink : 2))
small_mib=1

# Disk: a small file takes one block; the trees are extracted twice for the comparison, the
# large archive is there three times (package, bare payload, output) and once more to compare.
block="$(stat -f -c %S "${TMPDIR:-/tmp}")"
need_kib=0
need_inodes=0
if has 1 3 10; then
  need_kib=$((need_kib + 4 * pairs * 512 + 4 * pairs * block / 1024))
  need_inodes=$((need_inodes + 4 * pairs))
fi
if has 2 6 10; then
  need_kib=$((need_kib + 2 * tiny * (block / 1024) + tiny / 4))
  need_inodes=$((need_inodes + 2 * tiny))
fi
if has 4 5 8; then need_kib=$((need_kib + 4 * (large_mib + small_mib) * 1024)); fi
if has 9; then
  need_kib=$((need_kib + 3 * pairs * 512 + 2 * pairs * block / 1024))
  need_inodes=$((need_inodes + 2 * pairs))
fi
if has 7; then
  need_kib=$((need_kib + 2 * million * (block / 1024) + million / 3))
  need_inodes=$((need_inodes + 2 * million))
fi
need_kib=$((need_kib + need_kib / 10 + 65536))
free_kib="$(df --output=avail -k "${TMPDIR:-/tmp}" | tail -n 1 | tr -d ' ')"
free_inodes="$(df --output=iavail "${TMPDIR:-/tmp}" | tail -n 1 | tr -d ' ')"
echo "== needs about $((need_kib / 1048576)).$((need_kib % 1048576 * 10 / 1048576)) GiB and" \
  "$need_inodes inodes in ${TMPDIR:-/tmp}; $((free_kib / 1048576)) GiB and $free_inodes inodes free"
[ "$free_kib" -ge "$need_kib" ] || bench_fail 2 "too little free space in ${TMPDIR:-/tmp}"
# Some file systems report no inode count (0): nothing to check there.
[ "$free_inodes" = 0 ] || [ "$free_inodes" -ge "$need_inodes" ] ||
  bench_fail 2 "too few free inodes in ${TMPDIR:-/tmp}"

bench_workdir quarn-ratios
cpu_model="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores (${cpu_model:-unknown CPU});" \
  "$(openssl version | cut -d' ' -f1-2); $(bsdtar --version | cut -d' ' -f1-2);" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== rows $(printf '%s\n' "${!row[@]}" | sort -n | paste -sd,); $rounds rounds; $cli"
[ "$shrink" -eq 1 ] || echo "== every archive $shrink times smaller: the targets are for the full sizes"


make() {  # make NAME KIND COUNT: NAME.zip and NAME.qn, with NAME.payload and NAME.keyiv
  local started="$SECONDS"
  bench_zip "$2" "$work/$1.zip" "$3"
  bench_package "$work/$1"
  echo "   $1: $(stat -c %s "$work/$1.zip") bytes ($((SECONDS - started)) s)"
}
echo "== making archives and packages in $work"
# What the rounds read: the packages, the plain archives for bsdtar, the payload for openssl.
inputs=("$work/password")
for name in files pick tiny million; do
  case "$name" in
    files) has 1 3 9 10 || continue; make files files "$pairs" ;;
    pick) has 9 || continue; make pick pick "$pairs" ;;
    tiny) has 2 6 10 || continue; make tiny tiny "$tiny" ;;
    million) has 7 || continue; make million tiny "$million" ;;
  esac
  rm "$work/$name.payload"
  inputs+=("$work/$name.zip" "$work/$name.qn")
done
if has 4 5 8; then
  make large one "$large_mib"
  make small one "$small_mib"
  read -r large_key large_iv <"$work/large.keyiv"
  inputs+=("$work/large.qn" "$work/large.payload" "$work/small.qn")
fi

# Outputs go to $work/out (a folder, or a file for decrypt).
out="$work/out"
q() { "$cli" "$@" --password-stdin; }
bsdtar_extract() { mkdir "$1" && bsdtar -xf "$2" -C "$1" && sync; }
export -f bsdtar_extract

# run LABEL: one timed run of one command of a pair, after the previous output is gone for good.
run() {
  local what="${1%_*}" name="${1##*_}"
  bench_fresh "$out"
  # shellcheck disable=SC2016 # bsdtar_extract's arguments are expanded by the inner shell
  case "$what" in
    q-extract-t*) bench_timed "$1" "$work/password" "$cli" extract "$work/$name.qn" -C "$out" \
                    --threads "${what##*-t}" --password-stdin ;;
    q-check-t*) bench_timed "$1" "$work/password" "$cli" check "$work/$name.qn" \
                  --threads "${what##*-t}" --password-stdin ;;
    q-extract) bench_timed "$1" "$work/password" "$cli" extract "$work/$name.qn" -C "$out" --password-stdin ;;
    q-one) bench_timed "$1" "$work/password" "$cli" extract "$work/$name.qn" -C "$out" --password-stdin \
             keys/server.key ;;
    b-extract) bench_timed "$1" /dev/null bash -c 'bsdtar_extract "$1" "$2"' - "$out" "$work/$name.zip" ;;
    q-check) bench_timed "$1" "$work/password" "$cli" check "$work/$name.qn" --password-stdin ;;
    b-check) bench_timed "$1" /dev/null bsdtar -xOf "$work/$name.zip" ;;
    q-list) bench_timed "$1" "$work/password" "$cli" list "$work/$name.qn" --password-stdin ;;
    b-list) bench_timed "$1" /dev/null bsdtar -tf "$work/$name.zip" ;;
    q-decrypt) bench_timed "$1" "$work/password" "$cli" decrypt "$work/$name.qn" -o "$out" \
                 --password-stdin --force ;;
    dd) bench_timed "$1" /dev/null dd if="$work/$name.qn" of="$out" bs=1M conv=fsync status=none ;;
    openssl) bench_timed "$1" /dev/null openssl enc -d -aes-128-cbc -nopad -K "$large_key" \
               -iv "$large_iv" -in "$work/$name.payload" -out "$out" ;;
  esac
}

# in_turn LABEL...: runs the commands once each, the order turned by one each round (for a pair:
# quarn-cli first in odd rounds, the yardstick first in even ones).
in_turn() {
  local labels=("$@") n=$# i
  for ((i = 0; i < n; i++)); do
    run "${labels[(bench_round - 1 + i) % n]}"
  done
}

# Once, before the rounds: the outputs must be the same, or the ratios mean nothing.
wrong=0
differs() { echo "   FAIL: $*" >&2; wrong=1; }
same_tree() {  # same_tree NAME
  bench_fresh "$work/q-tree" "$work/b-tree"
  if ! q extract "$work/$1.qn" -C "$work/q-tree" <"$work/password" >/dev/null 2>"$work/err.txt"; then
    differs "quarn-cli extract failed on the $1 package: $(cat "$work/err.txt")"
  elif ! bsdtar_extract "$work/b-tree" "$work/$1.zip"; then
    differs "bsdtar could not extract the $1 archive"
  elif ! diff -r "$work/q-tree" "$work/b-tree" >/dev/null; then
    differs "quarn-cli extract and bsdtar -x leave different trees for the $1 archive"
  else
    echo "   ok: extract $1 ($(find "$work/q-tree" -type f | wc -l) files)"
  fi
  bench_fresh "$work/q-tree" "$work/b-tree"
}
same_verdict() {  # same_verdict NAME: both read every entry and find nothing wrong
  if ! q check "$work/$1.qn" <"$work/password" >/dev/null 2>"$work/err.txt"; then
    differs "quarn-cli check fails the $1 package: $(cat "$work/err.txt")"
  elif ! bsdtar -xOf "$work/$1.zip" >/dev/null; then
    differs "bsdtar -xOf fails the $1 archive"
  else
    echo "   ok: check $1"
  fi
}
same_names() {  # same_names NAME: list and bsdtar -tf give the same names
  # The name is the last field of a listed line; the archives here have no spaces in names.
  if ! q list "$work/$1.qn" <"$work/password" 2>"$work/err.txt" | awk '{ print $NF }' | sort \
      >"$work/q-names"; then
    differs "quarn-cli list failed on the $1 package: $(cat "$work/err.txt")"
  elif ! bsdtar -tf "$work/$1.zip" | sort | cmp -s - "$work/q-names"; then
    differs "quarn-cli list and bsdtar -tf give different names for the $1 archive"
  else
    echo "   ok: list $1 ($(wc -l <"$work/q-names") names)"
  fi
  rm -f "$work/q-names"
}
same_bytes() {  # same_bytes NAME: decrypt gives back the archive
  bench_fresh "$out"
  if ! q decrypt "$work/$1.qn" -o "$out" --force <"$work/password" >/dev/null 2>"$work/err.txt"; then
    differs "quarn-cli decrypt failed on the $1 package: $(cat "$work/err.txt")"
  elif ! cmp -s "$out" "$work/$1.zip"; then
    differs "quarn-cli decrypt does not give back the $1 archive"
  else
    echo "   ok: decrypt $1"
  fi
}
# same_pick: extract of one entry writes that entry alone, as bsdtar -xOf gives it, and reads
# nothing of the package but its header, the local headers (every one is checked), the entry's
# data and the central directory with the end record; each span from the start of its 16-byte
# block and with the block before it, which CBC needs. A read beyond a local header's first 8 KiB, or into another entry's data,
# counts against it. The figures go to $work/pick-reads for the report: bytes read, bytes
# outside those spans, the package's size.
same_pick() {
  bench_fresh "$out"
  if ! strace -f -y -s 0 -e trace=read,pread64 -o "$work/strace.txt" \
      "$cli" extract "$work/pick.qn" -C "$out" --password-stdin keys/server.key \
      <"$work/password" >/dev/null 2>"$work/err.txt"; then
    differs "quarn-cli extract of one entry failed on the pick package: $(cat "$work/err.txt")"
  elif [ "$(cd "$out" && find . -type f)" != ./keys/server.key ] ||
      ! bsdtar -xOf "$work/pick.zip" keys/server.key | cmp -s - "$out/keys/server.key"; then
    differs "quarn-cli extract of keys/server.key did not write exactly that entry"
  else
    python3 - "$work/strace.txt" "$work/pick.qn" "$work/pick.zip" >"$work/pick-reads" <<'PYTHON'
import os, re, sys, zipfile

trace, package, archive = sys.argv[1:4]
size = os.path.getsize(package)
spans = [(0, 32)]
with zipfile.ZipFile(archive) as z:
    infos = z.infolist()
    # The end record is looked for in the last 64 KiB (its comment's most) and 22 bytes.
    central = min(z.start_dir, os.path.getsize(archive) - 65536 - 22)
    for info in infos:
        start = 16 + info.header_offset
        spans.append((start - 32, start + 8192))
        if info.filename == 'keys/server.key':
            data = start + 30 + len(info.filename.encode()) + len(info.extra)
            spans.append((data - 32, data + info.compress_size + 16))
spans.append((16 + central - 32, size))
spans.sort()
merged = []
for a, b in spans:
    if merged and a <= merged[-1][1]:
        merged[-1][1] = max(merged[-1][1], b)
    else:
        merged.append([a, b])
call = re.compile(r'^\d+\s+(pread64|read)\((\d+)<([^>]*)>, .*?, (\d+)(?:, (\d+))?\)\s+=\s+(\d+)')
total = outside = 0
position = {}
for line in open(trace):
    m = call.match(line)
    if not m or os.path.realpath(m.group(3)) != os.path.realpath(package):
        continue
    fd, got = m.group(2), int(m.group(6))
    if m.group(1) == 'pread64':
        at = int(m.group(5))
    else:
        at = position.get(fd, 0)
        position[fd] = at + got
    total += got
    covered = sum(max(0, min(b, at + got) - max(a, at)) for a, b in merged)
    outside += got - covered
print(total, outside, size)
PYTHON
    read -r total outside size <"$work/pick-reads"
    echo "   ok: extract keys/server.key alone; $total of $size bytes read, $outside outside its spans"
  fi
  bench_fresh "$out"
}
echo "== comparing outputs once"
if has 1 10; then same_tree files; fi
if has 3 10; then same_verdict files; fi
if has 9; then same_pick; rm -f "$work/strace.txt"; fi
if has 2 6 10; then same_tree tiny; fi
if has 6; then same_names tiny; same_verdict tiny; fi
if has 7; then same_tree million; same_names million; same_verdict million; fi
if has 4 5 8; then
  same_bytes large
  same_bytes small
  if has 5; then
    bench_fresh "$out"
    size="$(stat -c %s "$work/large.zip")"
    if ! openssl enc -d -aes-128-cbc -nopad -K "$large_key" -iv "$large_iv" \
        -in "$work/large.payload" -out "$out" || ! cmp -s -n "$size" "$out" "$work/large.zip"; then
      differs "openssl enc -d does not give back the large archive"
    fi
  fi
  rm -f "$work/large.zip" "$work/small.zip"
fi
bench_fresh "$out"
[ "$wrong" -eq 0 ] || exit 1

# report ROUND|all: the per-round ratios of one round, or the whole report.
report() {
  python3 - "$work/samples" "$1" "${!row[*]}" "$pairs" "$tiny" "$million" "$large_mib" \
    "$work/pick-reads" <<'PYTHON'
import os, statistics, sys

path, which, rows = sys.argv[1], sys.argv[2], set(sys.argv[3].split())
pairs, tiny, million, large_mib = (int(n) for n in sys.argv[4:8])
pick_reads = sys.argv[8]
samples = {}
for line in open(path):
    label, wall, user, sys_, rss, status, rnd = line.split()
    if status == "0":
        samples[(label, int(rnd))] = {"wall": float(wall), "cpu": float(user) + float(sys_),
                                      "rss": int(rss)}
rounds = sorted({r for _, r in samples})
if which != "all":
    rounds = [int(which)]

def per_round(a, b, key):
    return [samples[(a, r)][key] / samples[(b, r)][key] for r in rounds
            if (a, r) in samples and (b, r) in samples and samples[(b, r)][key] > 0]

def values(label, key):
    return [samples[(label, r)][key] for r in rounds if (label, r) in samples]

def mb(kib):
    return kib / 1000

# row, quarn label, yardstick label, measure, title, target
ratio_rows = [
    ("1", "q-extract_files", "b-extract_files", "wall",
     f"extract, {2 * pairs:,} files / {pairs // 2} MiB, wall", 0.70),
    ("2", "q-extract_tiny", "b-extract_tiny", "wall", f"extract, {tiny:,} tiny entries, wall", 0.80),
    ("3", "q-check_files", "b-check_files", "wall", f"check, {2 * pairs:,} files, wall", 0.60),
    ("4", "q-decrypt_large", "dd_large", "wall", f"decrypt {large_mib} MiB, wall / dd", 1.00),
    ("5", "q-decrypt_large", "openssl_large", "cpu", f"decrypt {large_mib} MiB, CPU / openssl", 0.35),
    ("9", "q-one_pick", "q-extract_pick", "wall", "extract one 1 KiB entry / all, wall", 0.05),
]
rss_rows = [(r, cmd, f"q-{cmd}_{name}", f"b-{cmd}_{name}", title, limit)
            for r, name, title, limit in (("6", "tiny", f"{tiny:,} entries", 21),
                                          ("7", "million", f"{million:,} entries", 160))
            for cmd in ("list", "check", "extract")]

if which != "all":
    shown = []
    for r, a, b, key, title, target in ratio_rows:
        ratios = per_round(a, b, key)
        if r in rows and ratios:
            shown.append(f"{r}: {ratios[0]:.2f}")
    for r, cmd, a, b, title, limit in rss_rows:
        if r in rows and values(a, "rss"):
            shown.append(f"{r} {cmd}: {mb(values(a, 'rss')[0]):.1f} MB")
    growth = [x - y for x, y in zip(values("q-decrypt_large", "rss"), values("q-decrypt_small", "rss"))]
    if "8" in rows and growth:
        shown.append(f"8: {growth[0]:+d} KiB")
    if "10" in rows:
        for cmd, name, yardstick in (("check", "files", "b-check_files"),
                                     ("extract", "files", "b-extract_files"),
                                     ("extract", "tiny", "b-extract_tiny")):
            ratios = [per_round(f"q-{cmd}-t{t}_{name}", yardstick, "wall") for t in (1, 2, 4, 8)]
            shown.append(f"10 {cmd} {name}: " +
                         "/".join(f"{r[0]:.2f}" if r else "-" for r in ratios))
    print("     " + "  ".join(shown))
    sys.exit(0)

titles = {
    "q-extract_files": "quarn-cli extract, files", "b-extract_files": "bsdtar -xf + sync, files",
    "q-check_files": "quarn-cli check, files", "b-check_files": "bsdtar -xOf, files",
    "q-extract_tiny": "quarn-cli extract, tiny", "b-extract_tiny": "bsdtar -xf + sync, tiny",
    "q-list_tiny": "quarn-cli list, tiny", "b-list_tiny": "bsdtar -tf, tiny",
    "q-check_tiny": "quarn-cli check, tiny", "b-check_tiny": "bsdtar -xOf, tiny",
    "q-decrypt_large": "quarn-cli decrypt, large", "dd_large": "dd conv=fsync, large",
    "openssl_large": "openssl enc -d, large", "q-decrypt_small": "quarn-cli decrypt, 1 MiB",
    "q-list_million": "quarn-cli list, million", "b-list_million": "bsdtar -tf, million",
    "q-check_million": "quarn-cli check, million", "b-check_million": "bsdtar -xOf, million",
    "q-extract_million": "quarn-cli extract, million",
    "b-extract_million": "bsdtar -xf + sync, million",
    "q-extract_pick": "quarn-cli extract, pick", "q-one_pick": "quarn-cli extract one, pick",
}
for t in (1, 2, 4, 8):
    titles[f"q-check-t{t}_files"] = f"quarn-cli check -t{t}, files"
    titles[f"q-extract-t{t}_files"] = f"quarn-cli extract -t{t}, files"
    titles[f"q-extract-t{t}_tiny"] = f"quarn-cli extract -t{t}, tiny"
print()
print("medians over the rounds [lowest-highest]; CPU = user + sys")
print(f"{'command':28} {'runs':>4} {'wall s':>18} {'CPU s':>18} {'peak RSS KiB':>13}")
for label, title in titles.items():
    if values(label, "wall"):
        def cell(key):
            v = values(label, key)
            return f"{statistics.median(v):6.2f} [{min(v):.2f}-{max(v):.2f}]"
        print(f"{title:28} {len(values(label, 'wall')):>4} {cell('wall'):>18} {cell('cpu'):>18} "
              f"{statistics.median(values(label, 'rss')):>13.0f}")

def verdict(ok):
    return "PASS" if ok else "MISS"

print()
print("rows: median of the per-round ratios [lowest-highest], target, verdict")
for r, a, b, key, title, target in ratio_rows:
    ratios = per_round(a, b, key)
    if r not in rows:
        continue
    if not ratios:
        print(f"{r} {title:38} no pair of successful runs")
        continue
    m = statistics.median(ratios)
    print(f"{r} {title:38} {m:5.2f} [{min(ratios):.2f}-{max(ratios):.2f}]  "
          f"target <= {target:.2f}  {verdict(m <= target)}")
for r, cmd, a, b, title, limit in rss_rows:
    if r not in rows:
        continue
    q, y, ratios = values(a, "rss"), values(b, "rss"), per_round(a, b, "rss")
    if not q or not y:
        print(f"{r} peak RSS {cmd}, {title:20} no successful run")
        continue
    m = statistics.median(q)
    spread = f"[{min(ratios):.2f}-{max(ratios):.2f}]" if ratios else ""
    print(f"{r} peak RSS {cmd + ', ' + title:29} {mb(m):6.1f} MB, bsdtar "
          f"{mb(statistics.median(y)):.1f} MB: {statistics.median(ratios) if ratios else 0:.2f} "
          f"{spread}  target <= {limit} MB  {verdict(mb(m) <= limit)}")
if "8" in rows:
    growth = [samples[("q-decrypt_large", r)]["rss"] - samples[("q-decrypt_small", r)]["rss"]
              for r in rounds if ("q-decrypt_large", r) in samples and ("q-decrypt_small", r) in samples]
    if growth:
        m = statistics.median(growth)
        title = f"decrypt peak RSS, {large_mib} MiB less 1 MiB"
        print(f"8 {title:38} {m:+5.0f} KiB [{min(growth):+d} to "
              f"{max(growth):+d}]  target <= +2048 KiB  {verdict(m <= 2048)}")
    else:
        print("8 decrypt peak RSS                        no pair of successful runs")
if "9" in rows and os.path.exists(pick_reads):
    total, outside, size = (int(n) for n in open(pick_reads).read().split())
    print(f"9 {'extract one entry, package bytes read':38} {total:,} of {size:,}, "
          f"{outside:,} outside its spans  target 0  {verdict(outside == 0)}")
thread_rows = [("check", "files", "b-check_files", f"check, {2 * pairs:,} files", 0.25),
               ("extract", "files", "b-extract_files", f"extract, {2 * pairs:,} files", 0.45),
               ("extract", "tiny", "b-extract_tiny", f"extract, {tiny:,} tiny entries", 0.45)]
if "10" in rows:
    print()
    print("row 10: median of the per-round ratios to the yardstick [lowest-highest], by --threads;")
    print("       the target is for 8 threads")
    for cmd, name, yardstick, title, target in thread_rows:
        cells = []
        for t in (1, 2, 4, 8):
            ratios = per_round(f"q-{cmd}-t{t}_{name}", yardstick, "wall")
            cells.append(f"{t}: {statistics.median(ratios):.2f} [{min(ratios):.2f}-{max(ratios):.2f}]"
                         if ratios else f"{t}: -")
            if t == 8:
                eight = statistics.median(ratios) if ratios else None
        print(f"10 {title:30} " + "  ".join(cells) +
              (f"  target <= {target:.2f}  {verdict(eight <= target)}" if eight is not None else ""))
    speedup = per_round("q-check-t1_files", "q-check-t4_files", "wall")
    if speedup:
        m = statistics.median(speedup)
        print(f"10 check speed-up, 1 to 4 threads   {m:5.2f} [{min(speedup):.2f}-{max(speedup):.2f}]"
              f"  target >= 3.00  {verdict(m >= 3)}")
    for cmd, name, yardstick, title, target in thread_rows:
        growth = per_round(f"q-{cmd}-t8_{name}", f"q-{cmd}-t1_{name}", "rss")
        if growth:
            m = statistics.median(growth)
            one = statistics.median(values(f"q-{cmd}-t1_{name}", "rss"))
            print(f"10 peak RSS 8 / 1 thread, {cmd} {name:6} {m:5.2f} [{min(growth):.2f}-{max(growth):.2f}]"
                  f" ({mb(one):.1f} MB at 1)  target <= 1.20  {verdict(m <= 1.2)}")
if pairs < 768 or tiny < 100000 or million < 1000000 or large_mib < 512:
    print("(smaller archives than the targets are set for)")
PYTHON
}

echo "== $rounds rounds; per round: the ratios (rows 1-5, 9, 10), quarn-cli's peak RSS (6, 7), the growth (8)"
start="$(bench_cpu_now)"
for ((bench_round = 1; bench_round <= rounds; bench_round++)); do
  cat "${inputs[@]}" >/dev/null
  round_start="$(bench_cpu_now)"
  if has 1; then in_turn q-extract_files b-extract_files; fi
  if has 3; then in_turn q-check_files b-check_files; fi
  if has 2 6; then in_turn q-extract_tiny b-extract_tiny; fi
  if has 10; then
    in_turn q-check-t1_files q-check-t2_files q-check-t4_files q-check-t8_files b-check_files
    in_turn q-extract-t1_files q-extract-t2_files q-extract-t4_files q-extract-t8_files \
      b-extract_files
    in_turn q-extract-t1_tiny q-extract-t2_tiny q-extract-t4_tiny q-extract-t8_tiny \
      b-extract_tiny
  fi
  if has 6; then in_turn q-list_tiny b-list_tiny; in_turn q-check_tiny b-check_tiny; fi
  if has 4 5 8; then
    decrypts=(q-decrypt_large)
    if has 4; then decrypts+=(dd_large); fi
    if has 5; then decrypts+=(openssl_large); fi
    if has 8; then decrypts+=(q-decrypt_small); fi
    in_turn "${decrypts[@]}"
  fi
  if has 9; then in_turn q-extract_pick q-one_pick; fi
  if has 7; then
    in_turn q-list_million b-list_million
    in_turn q-check_million b-check_million
    in_turn q-extract_million b-extract_million
  fi
  bench_fresh "$out"
  read -r others elapsed < <(bench_others_seconds "$round_start" "$(bench_cpu_now)" "$bench_round")
  echo "   round $bench_round/$rounds (${elapsed} s, others' user CPU ${others} s)"
  report "$bench_round"
done
end="$(bench_cpu_now)"

report all
echo
bench_others "$start" "$end"
if grep -qv ' 0 [0-9]*$' "$work/samples"; then
  echo "$(grep -cv ' 0 [0-9]*$' "$work/samples") run(s) failed and were left out" >&2
  exit 1
fi
exit 0

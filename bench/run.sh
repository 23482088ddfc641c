#!/usr/bin/env bash
# Throughput and memory benchmark of `quarn-cli decrypt`, which verifies the archive it writes.
#
# Makes its own packages (a ZIP archive holding one stored file of random bytes, encrypted with
# the openssl command), checks once that quarn-cli gives back the archive byte for byte, then
# alternates N rounds of four commands on the large package:
#   quarn   quarn-cli decrypt (password on standard input)
#   dd      a durable plain copy of the package (conv=fsync): the floor for writing safely
#   openssl openssl enc -d -aes-128-cbc -nopad on the bare payload: the cipher peer
#   verify  openssl enc -d, then unzip -tq on its output: what a user does for a verified archive
# and reports medians of wall time, user+sys CPU time and peak RSS, with target ratios.
#
# Usage: bench/run.sh [--cli PATH] [--rounds N] [--large-mib M] [--small-mib M]
#   --cli PATH      quarn-cli to measure (default: build-bench/bin/quarn-cli, built as
#                   Release if missing)
#   --rounds N      rounds of the three commands (default 5)
#   --large-mib M   size of the large archive in MiB (default 512)
#   --small-mib M   size of the small archive in MiB (default 1)
# The work files live in a temporary directory under ${TMPDIR:-/tmp}, removed at exit.
# Exit status: 0 when the report was made (targets met or not); 1 when quarn-cli's output
# differed from the archive or it failed; 2 for a usage error or missing tool.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
cli=""
rounds=5
large_mib=512
small_mib=1

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli="${2:?--cli needs a path}"; shift 2 ;;
    --rounds) rounds="${2:?--rounds needs a number}"; shift 2 ;;
    --large-mib) large_mib="${2:?--large-mib needs a number}"; shift 2 ;;
    --small-mib) small_mib="${2:?--small-mib needs a number}"; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
for n in "$rounds" "$large_mib" "$small_mib"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: '$n' is not a positive number" >&2; exit 2; }
done

for tool in openssl python3 dd cmp unzip; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "run.sh: /usr/bin/time is missing (Debian package 'time')" >&2; exit 2; }

if [ -z "$cli" ]; then
  cli="$repo/build-bench/bin/quarn-cli"
  if [ ! -x "$cli" ]; then
    echo "== building Release quarn-cli into build-bench/"
    cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQUARN_BUILD_TESTS=OFF -DQUARN_BUILD_GUI=OFF >/dev/null
    cmake --build "$repo/build-bench" --target quarn-cli >/dev/null
  fi
fi
[ -x "$cli" ] || { echo "run.sh: $cli is not an executable" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quarn-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
chmod 700 "$work"

# A file's bytes as lowercase hex on one line.
if command -v xxd >/dev/null; then
  tohex() { xxd -p -c 256 "$1" | tr -d '\n'; }
else
  tohex() { python3 -c 'import sys; print(open(sys.argv[1], "rb").read().hex(), end="")' "$1"; }
fi
md5of() { openssl md5 -binary; }

# The password only ever lives in this file (0600, inside $work) and in this shell.
umask 077
password="$(openssl rand -hex 12)"
printf '%s\n' "$password" >"$work/password"

# make_package NAME MIB: writes NAME.zip (archive), NAME.qn (package), NAME.payload (no header)
# and sets NAME_key / NAME_iv to the hex key and IV. The archive is a whole ZIP archive of MIB
# MiB, one stored file of random bytes, as quarn-cli verifies what it writes.
make_package() {
  local name="$1" bytes=$(( $2 * 1024 * 1024 ))
  local base="$work/$name"
  python3 - "$base.zip" "$bytes" <<'EOF'
import sys, zipfile
path, size = sys.argv[1], int(sys.argv[2])
data = size - 30 - 46 - 2 * len('random.bin') - 22
with zipfile.ZipFile(path, 'w') as archive, open('/dev/urandom', 'rb') as random:
    info = zipfile.ZipInfo('random.bin', date_time=(2024, 5, 17, 10, 30, 0))
    with archive.open(info, 'w', force_zip64=data >= 0xFFFFFFFF) as entry:
        while data > 0:
            piece = random.read(min(data, 1 << 20))
            entry.write(piece)
            data -= len(piece)
EOF
  openssl rand 8 >"$base.salt"
  printf '%s' "$password" | md5of >"$base.d"
  cat "$base.d" "$base.salt" | md5of >"$base.k"
  cat "$base.k" "$base.d" "$base.salt" | md5of >"$base.iv"
  local key iv
  key="$(tohex "$base.k")"
  iv="$(tohex "$base.iv")"
  openssl enc -aes-128-cbc -K "$key" -iv "$iv" -in "$base.zip" -out "$base.payload"
  { printf 'QRN3\000\000\000\000'; cat "$base.salt" "$base.payload"; } >"$base.qn"
  rm -f "$base.d" "$base.k" "$base.iv" "$base.salt"
  eval "${name}_key=\$key; ${name}_iv=\$iv"
}

cpu_model="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores (${cpu_model:-unknown CPU});" \
  "$(openssl version | cut -d' ' -f1-2); load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== making packages in $work (${small_mib} MiB and ${large_mib} MiB archives)"
make_package small "$small_mib"
make_package large "$large_mib"

# timed LABEL OUTPUT STDIN CMD...: removes OUTPUT, runs CMD under /usr/bin/time with STDIN as
# its standard input, appends "LABEL wall user sys maxrss_kib status" to $work/samples.
# The removal is made durable first (fsync of the work directory), so that freeing the old
# output's blocks (and the discards of a file system mounted with -o discard) is not charged
# to the next command's own fsync.
timed() {
  local label="$1" out="$2" input="$3"
  shift 3
  rm -f "$out" "$work/time.txt"
  sync "$work"
  local status=0
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@" <"$input" 2>"$work/err.txt" \
    || status=$?
  local figures
  figures="$(tail -n 1 "$work/time.txt" 2>/dev/null || true)"
  [ -n "$figures" ] || { figures="0 0 0 0"; [ "$status" -ne 0 ] || status=127; }
  echo "$label $figures $status" >>"$work/samples"
  if [ "$status" -ne 0 ]; then
    echo "   warning: $label exited with status $status:" >&2
    cat "$work/err.txt" >&2
  fi
}

echo "== checking quarn-cli's output byte for byte"
check_failed=0
for name in small large; do
  rm -f "$work/check.zip"
  if ! "$cli" decrypt "$work/$name.qn" -o "$work/check.zip" --password-stdin --force \
      <"$work/password" 2>"$work/err.txt"; then
    echo "   FAIL: quarn-cli could not decrypt the $name package:" >&2
    cat "$work/err.txt" >&2
    check_failed=1
  elif ! cmp -s "$work/check.zip" "$work/$name.zip"; then
    echo "   FAIL: quarn-cli's output differs from the $name archive" >&2
    check_failed=1
  else
    echo "   ok: $name ($(stat -c %s "$work/$name.zip") bytes)"
  fi
done
rm -f "$work/check.zip"
if [ "$check_failed" -ne 0 ]; then
  exit 1
fi
rm -f "$work/small.zip" "$work/large.zip"

: >"$work/samples"
stat_start="$(head -n 1 /proc/stat)"
seconds_start="$(date +%s.%N)"
out="$work/out.bin"
echo "== $rounds rounds on the ${large_mib} MiB package (quarn, dd, openssl, verify in turning" \
  "order), each followed by quarn on the ${small_mib} MiB one"
run_large() {
  case "$1" in
    quarn) timed quarn "$out" "$work/password" \
             "$cli" decrypt "$work/large.qn" -o "$out" --password-stdin --force ;;
    dd) timed dd "$out" /dev/null dd if="$work/large.qn" of="$out" bs=1M conv=fsync status=none ;;
    openssl) timed openssl "$out" /dev/null openssl enc -d -aes-128-cbc -nopad -K "$large_key" \
               -iv "$large_iv" -in "$work/large.payload" -out "$out" ;;
    # /usr/bin/time counts the children of the shell: both commands.
    verify) timed verify "$out" /dev/null bash -c 'openssl enc -d -aes-128-cbc -K "$1" -iv "$2" \
              -in "$3" -out "$4" && unzip -tq "$4" >/dev/null' verify "$large_key" "$large_iv" \
              "$work/large.payload" "$out" ;;
  esac
}
commands=(quarn dd openssl verify)
for ((r = 1; r <= rounds; r++)); do
  # The order turns each round, so no command always follows the same one.
  for ((i = 0; i < 4; i++)); do
    run_large "${commands[(r - 1 + i) % 4]}"
  done
  timed quarn_small "$out" "$work/password" \
    "$cli" decrypt "$work/small.qn" -o "$out" --password-stdin --force
  echo "   round $r/$rounds: $(tail -n 5 "$work/samples" | awk '{printf "%s %ss  ", $1, $2}')"
done
rm -f "$out"
stat_end="$(head -n 1 /proc/stat)"
seconds_end="$(date +%s.%N)"

python3 - "$work/samples" "$large_mib" "$small_mib" "$stat_start" "$stat_end" \
  "$seconds_start" "$seconds_end" "$(getconf CLK_TCK)" <<'EOF'
import statistics, sys

path, large_mib, small_mib = sys.argv[1], sys.argv[2], sys.argv[3]
stat_start, stat_end = sys.argv[4].split()[1:], sys.argv[5].split()[1:]
elapsed, ticks = float(sys.argv[7]) - float(sys.argv[6]), int(sys.argv[8])
runs = {}
failures = 0
for line in open(path):
    label, wall, user, sys_, rss, status = line.split()
    if status != "0":
        failures += 1
        continue
    runs.setdefault(label, []).append(
        {"wall": float(wall), "cpu": float(user) + float(sys_), "user": float(user),
         "sys": float(sys_), "rss": int(rss)})

def med(label, key):
    return statistics.median(r[key] for r in runs[label])

def low(label, key):
    return min(r[key] for r in runs[label])

names = [("quarn", f"quarn-cli decrypt, {large_mib} MiB"),
         ("dd", f"dd conv=fsync copy, {large_mib} MiB"),
         ("openssl", f"openssl enc -d, {large_mib} MiB"),
         ("verify", f"openssl enc -d + unzip -tq, {large_mib} MiB"),
         ("quarn_small", f"quarn-cli decrypt, {small_mib} MiB")]
print()
print("medians (min in brackets); CPU = user + sys")
print(f"{'command':34} {'runs':>4} {'wall s':>13} {'CPU s':>13} {'user s':>7} {'sys s':>7} "
      f"{'peak RSS':>11}")
for label, title in names:
    if label not in runs:
        print(f"{title:34}  no successful run")
        continue
    print(f"{title:34} {len(runs[label]):>4} {med(label, 'wall'):>6.2f} [{low(label, 'wall'):4.2f}] "
          f"{med(label, 'cpu'):>6.2f} [{low(label, 'cpu'):4.2f}] {med(label, 'user'):>7.2f} "
          f"{med(label, 'sys'):>7.2f} {med(label, 'rss'):>7.0f} KiB")

def paired(a, b, key):
    # Runs alternate, so round i of a is compared with round i of b.
    pairs = [x[key] / y[key] for x, y in zip(runs.get(a, []), runs.get(b, [])) if y[key] > 0]
    return statistics.median(pairs) if pairs else None

def of_minima(a, b, key):
    return low(a, key) / low(b, key) if a in runs and b in runs and low(b, key) > 0 else None

def verdict(ok):
    return "PASS" if ok else "MISS"

print()
print("median of the per-round ratios (ratio of the minima in brackets)")
for a, b, key, title, target in (
        ("quarn", "dd", "wall", "quarn wall / dd wall", 1.10),
        ("quarn", "verify", "cpu", "quarn CPU / openssl+unzip CPU", 0.50),
        ("quarn", "openssl", "cpu", "quarn CPU / openssl CPU", None)):
    ratio, floor = paired(a, b, key), of_minima(a, b, key)
    if ratio is None:
        continue
    if target is None:
        print(f"{title:29} {ratio:5.2f} [{floor:4.2f}]   (for reference: quarn also verifies)")
    else:
        print(f"{title:29} {ratio:5.2f} [{floor:4.2f}]   (target <= {target:.2f})   "
              f"{verdict(ratio <= target)}")
if "quarn" in runs and "quarn_small" in runs:
    big, small = med("quarn", "rss"), med("quarn_small", "rss")
    growth = big - small
    print(f"quarn peak RSS, {large_mib} MiB less {small_mib} MiB  {growth:+.0f} KiB "
          f"({big:.0f} vs {small:.0f} KiB; target <= +2048 KiB)   {verdict(growth <= 2048)}")
if failures:
    print(f"\nwarning: {failures} timed run(s) failed and were left out")

# Runs whose kernel time is well above the command's best: on a virtual machine whose host
# takes back idle guest memory, writing into freshly allocated page-cache pages sometimes costs
# several times more, whichever command does it. Many such runs make the medians noisy.
slowed = []
for label in ("quarn", "dd", "openssl", "verify"):
    if label in runs:
        best = low(label, "sys")
        count = sum(1 for r in runs[label] if r["sys"] > 2 * best + 0.05)
        slowed.append(f"{label} {count}/{len(runs[label])}")
print("\nruns with kernel time over twice the command's best: " + ", ".join(slowed))

# User time the whole machine spent during the rounds, less the measured commands' own:
# other programs sharing the machine (kernel threads such as writeback count as sys, not here).
user_start = (int(stat_start[0]) + int(stat_start[1])) / ticks
user_end = (int(stat_end[0]) + int(stat_end[1])) / ticks
others = user_end - user_start - sum(r["user"] for label in runs for r in runs[label])
print(f"user CPU time of other programs during the {elapsed:.0f} s of rounds: {others:.1f} s")
if others > max(1.0, 0.1 * elapsed):
    print("warning: other work shared the machine; the figures (wall time above all) are "
          "inflated: run again on a quiet machine")
EOF

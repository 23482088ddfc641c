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
#                   Release when missing or stale)
#   --rounds N      rounds of the three commands (default 5)
#   --large-mib M   size of the large archive in MiB (default 512)
#   --small-mib M   size of the small archive in MiB (default 1)
# The work files live in a temporary directory under ${TMPDIR:-/tmp}, removed at exit.
# Exit status: 0 when the report was made (targets met or not); 1 when quarn-cli's output
# differed from the archive or it failed; 2 for a usage error or missing tool.
set -euo pipefail

bench_name=run.sh
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
cli=""
rounds=5
large_mib=512
small_mib=1

while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli="${2:?--cli needs a path}"; shift 2 ;;
    --rounds) rounds="${2:?--rounds needs a number}"; shift 2 ;;
    --large-mib) large_mib="${2:?--large-mib needs a number}"; shift 2 ;;
    --small-mib) small_mib="${2:?--small-mib needs a number}"; shift 2 ;;
    -h|--help) bench_usage "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; bench_usage "$0" >&2; exit 2 ;;
  esac
done
bench_need_numbers "$rounds" "$large_mib" "$small_mib"
bench_need_tools openssl python3 dd cmp unzip
bench_cli "$cli"
bench_workdir quarn-bench

# make_package NAME MIB: NAME.zip (a whole ZIP archive of MIB MiB, one stored file of random
# bytes, as quarn-cli verifies what it writes), NAME.qn, NAME.payload and NAME.keyiv.
make_package() {
  bench_zip one "$work/$1.zip" "$2"
  bench_package "$work/$1"
}

cpu_model="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores (${cpu_model:-unknown CPU});" \
  "$(openssl version | cut -d' ' -f1-2); load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== making packages in $work (${small_mib} MiB and ${large_mib} MiB archives)"
make_package small "$small_mib"
make_package large "$large_mib"
read -r large_key large_iv <"$work/large.keyiv"

# timed LABEL OUTPUT STDIN CMD...: removes OUTPUT for good, then one sample of CMD.
timed() {
  local label="$1" out="$2" input="$3"
  shift 3
  bench_fresh "$out"
  bench_timed "$label" "$input" "$@"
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

start="$(bench_cpu_now)"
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
for ((bench_round = 1; bench_round <= rounds; bench_round++)); do
  r="$bench_round"
  # The order turns each round, so no command always follows the same one.
  for ((i = 0; i < 4; i++)); do
    run_large "${commands[(r - 1 + i) % 4]}"
  done
  timed quarn_small "$out" "$work/password" \
    "$cli" decrypt "$work/small.qn" -o "$out" --password-stdin --force
  echo "   round $r/$rounds: $(tail -n 5 "$work/samples" | awk '{printf "%s %.2fs  ", $1, $2}')"
done
rm -f "$out"
end="$(bench_cpu_now)"

python3 - "$work/samples" "$large_mib" "$small_mib" <<'EOF'
import statistics, sys

path, large_mib, small_mib = sys.argv[1], sys.argv[2], sys.argv[3]
runs = {}
failures = 0
for line in open(path):
    label, wall, user, sys_, rss, status, _ = line.split()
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
EOF
echo
bench_others "$start" "$end"

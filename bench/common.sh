# shellcheck shell=bash
# Shared pieces of the benchmarks in bench/: sourced by run.sh, archive.sh and ratios.sh, never
# run on its own. The sourcing script sets bench_name (its name in messages) first.
#
# Samples: bench_timed appends one line per run to $work/samples:
#   LABEL WALL_S USER_S SYS_S MAXRSS_KIB STATUS ROUND
# WALL_S is taken from the shell's clock around /usr/bin/time (microseconds, where time's own %e
# has 10 ms steps that matter for runs of a few tenths of a second); the CPU times and peak RSS
# come from /usr/bin/time, which waits for the command and counts its children.

: "${bench_name:=bench}"
bench_repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench_round=0

bench_usage() { sed -n '2,/^set -euo/p' "$1" | sed '$d; s/^# \{0,1\}//'; }

# bench_fail STATUS MESSAGE...: prints the message and leaves with STATUS.
bench_fail() {
  local status="$1"
  shift
  echo "$bench_name: $*" >&2
  exit "$status"
}

bench_need_numbers() {
  local n
  for n; do
    [[ "$n" =~ ^[1-9][0-9]*$ ]] || bench_fail 2 "'$n' is not a positive number"
  done
}

bench_need_tools() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || bench_fail 2 "$tool is missing (scripts/setup.sh installs it)"
  done
  [ -x /usr/bin/time ] || bench_fail 2 "/usr/bin/time is missing (Debian package 'time')"
}

# bench_cli PATH: sets cli to PATH, or when PATH is empty to build-bench/bin/quarn-cli, which is
# configured as Release when it is not and brought up to date (ninja rebuilds only what changed).
# The build is niced and held to two jobs: the machine is shared.
bench_cli() {
  cli="$1"
  if [ -z "$cli" ]; then
    local build="$bench_repo/build-bench"
    cli="$build/bin/quarn-cli"
    if ! grep -qs '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
      echo "== configuring a Release build in build-bench/"
      nice -n 10 cmake -S "$bench_repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DQUARN_BUILD_TESTS=OFF -DQUARN_BUILD_GUI=OFF >/dev/null ||
        bench_fail 2 "the Release build could not be configured"
    fi
    if [ ! -x "$cli" ] || ! nice -n 10 ninja -C "$build" -n quarn-cli 2>/dev/null |
        grep -q 'no work to do'; then
      echo "== building Release quarn-cli in build-bench/"
      nice -n 10 cmake --build "$build" --target quarn-cli -j 2 >/dev/null ||
        bench_fail 2 "quarn-cli could not be built"
    fi
  fi
  [ -x "$cli" ] || bench_fail 2 "$cli is not an executable"
}

# bench_workdir PREFIX: makes the private work directory $work under ${TMPDIR:-/tmp}, removed at
# exit, and a random password that only ever lives in $work/password (0600) and in this shell.
bench_workdir() {
  umask 077
  work="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
  trap 'bench_remove "$work"' EXIT
  trap 'exit 130' INT TERM
  password="$(openssl rand -hex 12)"
  printf '%s\n' "$password" >"$work/password"
  : >"$work/samples"
}

# A file's bytes as lowercase hex on one line.
if command -v xxd >/dev/null; then
  bench_hex() { xxd -p -c 256 "$1" | tr -d '\n'; }
else
  bench_hex() { python3 -c 'import sys; print(open(sys.argv[1], "rb").read().hex(), end="")' "$1"; }
fi

# bench_zip KIND PATH COUNT: writes a ZIP archive with Python's zipfile.
#   files  COUNT pairs of 256 KiB files, random bytes stored and text deflated
#   pick   the same, and between their halves one stored key of 1 KiB, keys/server.key
#   tiny   COUNT stored entries of a few bytes, 1,000 to a folder
#   one    one stored file of random bytes, the archive COUNT MiB in all
bench_zip() {
  python3 - "$@" <<'PYTHON'
import os, sys, zipfile
kind, path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
when = (2024, 5, 17, 10, 30, 0)
with zipfile.ZipFile(path, 'w') as z:
    if kind in ('files', 'pick'):
        line = b'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG9mZmljZSBrZXkgZm9yIHRoZSBiZW5jaG1hcmsK bench@quarn\n'
        text = (line * (262144 // len(line) + 1))[:262144]
        for i in range(count):
            if kind == 'pick' and i == count // 2:
                z.writestr(zipfile.ZipInfo('keys/server.key', when), os.urandom(1024),
                           zipfile.ZIP_STORED)
            z.writestr(zipfile.ZipInfo('random/%04d.bin' % i, when), os.urandom(262144),
                       zipfile.ZIP_STORED)
            z.writestr(zipfile.ZipInfo('text/%04d.txt' % i, when),
                       text.replace(b'bench', b'%05d' % i), zipfile.ZIP_DEFLATED, 1)
    elif kind == 'tiny':
        for i in range(count):
            z.writestr(zipfile.ZipInfo('d%04d/f%07d' % (i // 1000, i), when), b'key %d\n' % i)
    else:
        data = count * 1024 * 1024 - 30 - 46 - 2 * len('random.bin') - 22
        with open('/dev/urandom', 'rb') as random, \
                z.open(zipfile.ZipInfo('random.bin', when), 'w',
                       force_zip64=data >= 0xFFFFFFFF) as entry:
            while data > 0:
                piece = random.read(min(data, 1 << 20))
                entry.write(piece)
                data -= len(piece)
PYTHON
}

# bench_package BASE: wraps the archive BASE.zip into the package BASE.qn the way a producer does:
# a random salt, D = MD5(password), K = MD5(D‖salt), IV = MD5(K‖D‖salt), AES-128-CBC with PKCS#7
# padding, the 16-byte header in front. Keeps the bare payload as BASE.payload for the openssl
# peer and writes "KEY IV" in hex to BASE.keyiv. BASE.zip stays.
bench_package() {
  local base="$1" key iv
  openssl rand 8 >"$base.salt"
  printf '%s' "$password" | openssl md5 -binary >"$base.d"
  cat "$base.d" "$base.salt" | openssl md5 -binary >"$base.k"
  cat "$base.k" "$base.d" "$base.salt" | openssl md5 -binary >"$base.iv"
  key="$(bench_hex "$base.k")"
  iv="$(bench_hex "$base.iv")"
  openssl enc -aes-128-cbc -K "$key" -iv "$iv" -in "$base.zip" -out "$base.payload"
  { printf 'QRN3\000\000\000\000'; cat "$base.salt" "$base.payload"; } >"$base.qn"
  echo "$key $iv" >"$base.keyiv"
  rm -f "$base.d" "$base.k" "$base.iv" "$base.salt"
}

# bench_remove PATH...: rm -rf, the files of a tree many at a time. The file system here frees a
# file's blocks with a discard the remover waits for (ext4 mounted with -o discard): one rm
# takes about 3 ms a file on a busy disk, an hour for a million files; 16 at once are ~20 times
# faster.
bench_remove() {
  local path
  for path; do
    if [ -d "$path" ] && [ ! -L "$path" ]; then
      find "$path" -type f -print0 | xargs -0 -r -P 16 -n 256 rm -f
    fi
  done
  rm -rf "$@"
}

# bench_fresh PATH...: removes earlier outputs and makes the removal durable, so that no run
# pays for freeing the blocks (and the discards) of the one before. A whole-system sync also
# writes back what other programs left dirty, which the next run's own sync would otherwise pay.
bench_fresh() {
  bench_remove "$@"
  sync
}

# bench_timed LABEL INPUT CMD...: runs CMD under /usr/bin/time with INPUT as standard input and
# standard output discarded, and appends its sample line (above) to $work/samples. A failed run
# is recorded with its status and its standard error shown; the caller decides what it means.
bench_timed() {
  local label="$1" input="$2"
  shift 2
  rm -f "$work/time.txt"
  local status=0 start end
  start="${EPOCHREALTIME/[.,]/}"
  /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "$@" <"$input" >/dev/null 2>"$work/err.txt" ||
    status=$?
  end="${EPOCHREALTIME/[.,]/}"
  local figures wall
  figures="$(tail -n 1 "$work/time.txt" 2>/dev/null || true)"
  [[ "$figures" =~ ^[0-9.]+\ [0-9.]+\ [0-9]+$ ]] || { figures="0 0 0"; [ "$status" -ne 0 ] || status=127; }
  wall="$(printf '%d.%06d' $(((end - start) / 1000000)) $(((end - start) % 1000000)))"
  echo "$label $wall $figures $status $bench_round" >>"$work/samples"
  if [ "$status" -ne 0 ]; then
    echo "   warning: $label exited with status $status:" >&2
    sed 's/^/     /' "$work/err.txt" >&2
  fi
  return 0
}

# The machine's user CPU time so far, niced programs' included, and the clock, in seconds.
bench_cpu_now() {
  awk -v hz="$(getconf CLK_TCK)" -v now="${EPOCHREALTIME/,/.}" \
    '/^cpu / { printf "%.2f %.6f\n", ($2 + $3) / hz, now }' /proc/stat
}

# bench_others_seconds START END [ROUND...]: prints the user CPU time other programs used between
# two bench_cpu_now readings, and the seconds between them: the machine's user time less the
# measured commands' (the samples of the given rounds, all by default). Kernel work such as
# writeback is sys time and not counted.
bench_others_seconds() {
  local start="$1" end="$2"
  shift 2
  awk -v start="$start" -v end="$end" -v rounds="$*" '
    BEGIN { n = split(rounds, wanted, " "); for (i = 1; i <= n; i++) keep[wanted[i]] = 1 }
    n == 0 || ($7 in keep) { own += $3 }
    END {
      split(start, a, " "); split(end, b, " ")
      others = b[1] - a[1] - own
      printf "%.1f %.0f\n", (others < 0 ? 0 : others), b[2] - a[2]
    }' "$work/samples"
}

# bench_others START END: the same for all rounds as a line of the report, with a warning when
# other programs used more than a tenth of the time (and over a second).
bench_others() {
  local others elapsed
  read -r others elapsed < <(bench_others_seconds "$1" "$2")
  echo "user CPU time of other programs during the $elapsed s of rounds: $others s" \
    "($(awk -v o="$others" -v e="$elapsed" 'BEGIN { printf "%.0f", (e > 0 ? 100 * o / e : 0) }') % of one core)"
  if awk -v o="$others" -v e="$elapsed" 'BEGIN { exit !(o > 1.0 && o > 0.1 * e) }'; then
    echo "warning: other work shared the machine; the figures (wall time above all) are" \
      "inflated: run again on a quiet machine"
  fi
}

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each against the model.
#   fuzz.sh [--werror] [SECONDS]    run each target for SECONDS (default 60); CI runs this
# --werror (also on when CI=true) makes every warning an error, as scripts/test.sh does.
# Every input in fuzz/regressions/<target>/ is run first: findings that were fixed stay fixed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"

werror=OFF
[ "${CI:-}" = true ] && werror=ON
if [ "${1:-}" = --werror ]; then
  werror=ON
  shift
fi
seconds=${1:-60}
build=${QUARN_FUZZ_BUILD:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DQUARN_FUZZ=ON \
  -DQUARN_BUILD_TESTS=OFF -DQUARN_BUILD_GUI=OFF -DQUARN_WERROR=$werror >/dev/null
cmake --build "$build" -j 2 --target fuzz_job fuzz_payload fuzz_archive fuzz_readers fuzz_plan \
  fuzz_corpus

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
rm -rf "$build/artifacts"
for target in job payload archive readers plan; do
  fuzzer=$build/bin/fuzz_$target
  regressions=$root/fuzz/regressions/$target
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    "$fuzzer" -runs=0 -malloc_limit_mb=4608 "$regressions"/* 2>&1 | tail -n 2
  fi
  # A fresh working corpus from the generated seeds, so runs do not depend on each other.
  corpus=$build/corpus/$target
  rm -rf "$corpus" && mkdir -p "$corpus" "$build/artifacts"
  cp "$build/fuzz/seeds/$target"/* "$corpus"/
  # Archives as ordinary tools make them, from the corpus the verdict is tested on.
  if [ "$target" = archive ] || [ "$target" = readers ]; then
    python3 "$root/tests/archive/corpus/differential.py" --seeds "$corpus"
  fi
  # liblzma reserves an LZMA entry's whole dictionary at once, up to 4 GiB that a hostile entry
  # asks for and never touches: the archive and readers targets' single allocations may be that
  # large (both decode such entries now), while their resident memory, which real growth shows
  # in, keeps the common limit.
  limits=(-rss_limit_mb=2048)
  [ "$target" = archive ] || [ "$target" = readers ] && limits+=(-malloc_limit_mb=4608)
  # The readers' target takes archives that reach past the 64 KiB window small entries are read
  # through.
  max_len=4200
  [ "$target" = readers ] && max_len=80000
  echo "fuzz_$target: ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -max_len=$max_len -timeout=60 "${limits[@]}" \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$corpus" 2>&1 |
    grep -E '^(stat::|#[0-9]+.*DONE|==|SUMMARY|job and model|archive path broken|readers disagree|extraction plan broken|INFO: Seed)' || true
  # The pipe hides the fuzzer's status: an artifact means it found something.
  if ls "$build/artifacts/$target-"* >/dev/null 2>&1; then
    echo "fuzz_$target found a failing input: $(ls "$build/artifacts/$target-"*)" >&2
    exit 1
  fi
done

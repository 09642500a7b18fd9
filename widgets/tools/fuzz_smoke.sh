#!/usr/bin/env bash
# Builds the document pipeline's fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a short while from the seed corpus.
# Usage: widgets/tools/fuzz_smoke.sh [seconds per target, default 20] [build dir]
set -euo pipefail
secs=${1:-20}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$root/build/fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DPELK_SANITIZE=ON -DPELK_FUZZ=ON >/dev/null
ninja -C "$build" -j3 tokenizer_fuzz charset_fuzz
for target in tokenizer charset; do
  corpus=$(mktemp -d)
  cp "$root"/widgets/fuzz/corpus/* "$corpus"/
  log=$(mktemp)
  status=0
  "$build/widgets/${target}_fuzz" -max_total_time="$secs" -print_final_stats=1 "$corpus" \
    >"$log" 2>&1 || status=$?
  grep -E "^(Done|stat::number_of_executed_units)|ERROR|invariant" "$log" || true
  rm -rf "$corpus" "$log"
  if [ "$status" -ne 0 ]; then
    echo "${target}_fuzz found a problem" >&2
    exit 1
  fi
done
echo "fuzz smoke: 2 passed, 0 failed"

#!/usr/bin/env bash
# Builds every fuzz target registered with pelk_add_fuzz_target with clang and libFuzzer
# (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs each for a short while from its
# seed corpus.
# Usage: widgets/tools/fuzz_smoke.sh [seconds per target, default 20] [build dir]
set -euo pipefail
secs=${1:-20}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$root/build/fuzz}
# Configured every time, so a build folder made with other settings gets these. Warnings do not
# stop the fuzz build: the gcc presets hold the warning gate, and clang warns about more.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELK_SANITIZE=ON -DPELK_FUZZ=ON -DPELK_FUZZ_TRACE_CMP=OFF -DPELK_WERROR=OFF >/dev/null
ninja -C "$build" -j3 fuzz_targets
passed=0
failed=0
while IFS=$'\t' read -r name seeds dict; do
  corpus=$(mktemp -d)
  [ -n "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  opts=(-max_total_time="$secs" -print_final_stats=1 -artifact_prefix="$corpus/")
  [ -n "$dict" ] && opts+=(-dict="$dict")
  log=$(mktemp)
  status=0
  "$build/fuzz/${name}_fuzz" "${opts[@]}" "$corpus" >"$log" 2>&1 || status=$?
  rate=$(awk '/^stat::number_of_executed_units/ {n=$2} /^Done/ {t=$(NF-1)} END {if (t>0) printf "%d", n/t}' "$log")
  echo "${name}_fuzz: $(grep -E '^Done' "$log" || echo 'did not finish') (${rate:-?} exec/s)"
  if [ "$status" -ne 0 ]; then
    grep -E "ERROR|invariant|SUMMARY" "$log" >&2 || tail -20 "$log" >&2
    echo "${name}_fuzz found a problem" >&2
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
  rm -rf "$corpus" "$log"
done <"$build/fuzz/targets.txt"
echo "fuzz smoke: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

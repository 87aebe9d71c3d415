#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given seconds (default 60) on a
# copy of its corpus, so a short run never rewrites the committed corpus. A second argument fixes
# libFuzzer's seed, so that a short run in CI takes the same path on every machine and a finding
# there can be replayed; without it each run explores from a fresh random seed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
seed=${2:-0}
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build-fuzz -DORVANTA_FUZZ=ON -DORVANTA_GUI=OFF -DORVANTA_TESTS=OFF \
  -DORVANTA_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
shopt -s nullglob
for bin in "$root"/build-fuzz/fuzz/fuzz_*; do
  [[ -x "$bin" ]] || continue
  name=$(basename "$bin")
  work=$(mktemp -d)
  [[ -d "$root/fuzz/corpus/$name" ]] && cp -r "$root/fuzz/corpus/$name/." "$work/"
  echo "== $name for ${secs}s"
  (cd "$work" && "$bin" -max_total_time="$secs" -seed="$seed" -max_len=65536 -rss_limit_mb=4096 "$work" -print_final_stats=1 2>&1 | tail -n 12)
  rm -rf "$work"
done

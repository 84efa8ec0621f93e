#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/fuzz_*.cpp) with clang in build-fuzz and runs each for the given number of
# seconds (default 60). Fails on any finding: a crash, a sanitizer report or a leak makes libFuzzer exit non-zero.
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-60}"
BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
JOBS="${JOBS:-2}"

bash scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWENDLE_FUZZ=ON -DWENDLE_SANITIZE=ON -DWENDLE_TESTS=OFF -DWENDLE_BENCH=OFF >/dev/null

targets=()
for source in fuzz/fuzz_*.cpp; do
  [ -e "$source" ] || continue
  targets+=("$(basename "$source" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets" >&2
  exit 1
fi
cmake --build "$BUILD_DIR" -j"$JOBS" --target "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  work="$BUILD_DIR/fuzz-runs/$target"
  mkdir -p "$work/corpus"
  echo "fuzz: $target for ${SECONDS_PER_TARGET}s"
  if ! (cd "$work" && "../../fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 corpus > run.log 2>&1); then
    echo "fuzz: $target FOUND A PROBLEM, log follows ($work/run.log)" >&2
    tail -n 60 "$work/run.log" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$work/run.log" | tail -n 2 || true
  fi
done
exit $status

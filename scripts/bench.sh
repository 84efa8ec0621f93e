#!/usr/bin/env bash
# Runs every benchmark program once, each with repetitions, and prints the medians.
set -euo pipefail
BUILD=${1:-build}
cd "$(dirname "$0")/.."
for bench in "$BUILD"/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
           --benchmark_display_aggregates_only=true 2>&1 | grep -E '_median|^Benchmark|^-' || true
done

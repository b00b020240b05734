#!/usr/bin/env bash
# The benchmark command: builds the benchmarks in build/bench (Release) and
# runs them on this machine, then the memory check; the whole output is kept
# in build/bench/results.txt.
#   bash bench/run_benchmarks.sh              everything, 5 repetitions
#   bash bench/run_benchmarks.sh --benchmark_filter=Fetch   extra options
#                                             go to module_bench
# Exits non-zero when the build fails or the resident size grows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/bench
"$top/tools/install_deps.sh"
mkdir -p "$build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLM_BUILD_BENCH=ON \
  -DLM_BUILD_TESTS=ON > "$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "${JOBS:-2}" --target module_bench fetch_memory
{
  echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -srm)"
  echo "== $(git -C "$top" log -1 --format='%h %s' 2>/dev/null || echo 'no git')"
  "$build/bench/module_bench" --benchmark_repetitions=5 \
    --benchmark_min_time=0.3 --benchmark_report_aggregates_only=true \
    --benchmark_color=false "$@"
  echo
  echo "== resident size over 100,000 fetches"
  "$build/bench/fetch_memory"
} 2>&1 | tee "$build/results.txt"
exit "${PIPESTATUS[0]}"

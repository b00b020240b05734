#!/usr/bin/env bash
# The benchmark command: builds the benchmarks in build/bench (Release) and
# runs them on this machine, then the memory check, then the whole stack
# against the direct ODBC drivers (run_fetch_bench.sh, about 4 minutes;
# LM_SKIP_FETCH_BENCH=1 leaves it out); the whole output, with the machine,
# the commit and the library versions first, is kept in
# build/bench/results.txt.
#   bash bench/run_benchmarks.sh              everything, 5 repetitions
#   bash bench/run_benchmarks.sh --benchmark_filter=Fetch   extra options
#                                             go to module_bench
#   JOBS=4 bash bench/run_benchmarks.sh      build with 4 jobs (default 2)
# Exits non-zero when the build fails, a benchmark fails or the resident
# size grows; a missed speed target is printed as MISSED in the ratios.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/bench
results=$build/results.txt
"$top/tools/install_deps.sh"
mkdir -p "$build"
cd "$top"
cmake --preset bench > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build --preset bench -j "${JOBS:-2}"

: > "$results"
record() { tee -a "$results"; }
{
  echo "== $(date -u '+%Y-%m-%d %H:%M UTC'); $(uname -srm)"
  echo "== $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
       "$(nproc) processors online, load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "== libxml2 $(pkg-config --modversion libxml-2.0)," \
       "omniORB $(pkg-config --modversion omniORB4)," \
       "Google Benchmark $(dpkg-query -W -f='${Version}' libbenchmark-dev 2>/dev/null || echo '?')," \
       "$(c++ --version | head -1)"
  echo "== $(git -C "$top" log -1 --format='%h %s' 2>/dev/null || echo 'no git')"
} | record
status=0
"$build/bench/module_bench" --benchmark_repetitions=5 \
  --benchmark_min_time=0.3 --benchmark_report_aggregates_only=true \
  --benchmark_color=false "$@" 2>&1 | record || status=1
echo | record
echo "== resident size over 100,000 fetches" | record
"$build/bench/fetch_memory" 2>&1 | record || status=1
if [ -z "${LM_SKIP_FETCH_BENCH:-}" ]; then
  echo | record
  echo "== the whole stack against the direct drivers (bench/fetch_bench.py)" | record
  LM_BENCH_NO_BUILD=1 bash "$top/bench/run_fetch_bench.sh" 2>&1 | record || status=1
fi
exit "$status"

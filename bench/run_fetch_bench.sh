#!/usr/bin/env bash
# The whole-stack benchmark command: builds build/bench (Release) and runs
# bench/fetch_bench.py there (pyodbc through the DoZod driver against
# Debian's SQLite ODBC driver and psqlODBC, the module alone, a silent
# connect, 16 clients against one, the resident size), printing each
# comparison and the table of targets (met or MISSED). The whole output, with
# the machine and the commit first, is kept in build/bench/fetch_results.txt.
#   bash bench/run_fetch_bench.sh                  everything, 7 repetitions
#   bash bench/run_fetch_bench.sh --only sqlite --repeat 9   options go to
#                                                  fetch_bench.py (--help)
#   JOBS=4 bash bench/run_fetch_bench.sh          build with 4 jobs (default 2)
#   LM_BENCH_NO_BUILD=1 ...                       use build/bench as it is
# Exits non-zero when the build or a comparison fails or the resident size
# grows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/bench
results=$build/fetch_results.txt
cd "$top"
if [ -z "${LM_BENCH_NO_BUILD:-}" ]; then
  "$top/tools/install_deps.sh"
  mkdir -p "$build"
  cmake --preset bench > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
  cmake --build --preset bench -j "${JOBS:-2}"
fi
if [ ! -f "$build/bench/fetch_bench.env" ]; then
  echo "run_fetch_bench.sh: $build has no driver, gateway or pyodbc stack" >&2
  exit 1
fi
environment=()
while IFS= read -r line; do
  [ -n "$line" ] && environment+=("$line")
done < "$build/bench/fetch_bench.env"

{
  echo "== $(date -u '+%Y-%m-%d %H:%M UTC'); $(uname -srm)"
  echo "== $(git -C "$top" log -1 --format='%h %<(60,trunc)%s' 2>/dev/null | sed 's/ *$//' || echo 'no git')"
  echo "== sqlite $(dpkg-query -W -f='${Version}' libsqlite3-0 2>/dev/null || echo '?')," \
       "libsqliteodbc $(dpkg-query -W -f='${Version}' libsqliteodbc 2>/dev/null || echo '?')," \
       "odbc-postgresql $(dpkg-query -W -f='${Version}' odbc-postgresql 2>/dev/null || echo '?')," \
       "python3-pyodbc $(dpkg-query -W -f='${Version}' python3-pyodbc 2>/dev/null || echo '?')," \
       "unixodbc $(dpkg-query -W -f='${Version}' unixodbc 2>/dev/null || echo '?')"
} | tee "$results"
env "${environment[@]}" /usr/bin/python3 "$top/bench/fetch_bench.py" "$@" 2>&1 | tee -a "$results"
exit "${PIPESTATUS[0]}"

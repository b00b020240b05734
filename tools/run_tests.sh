#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test, then
# runs the suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
#   tools/run_tests.sh            everything
#   LM_SKIP_SANITIZERS=1 ...      the plain build only
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$top/tools/install_deps.sh"

run_suite() {  # build-dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > "$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

mkdir -p "$top/build"
echo "== plain build"
run_suite "$top/build/plain"
if [[ -z "${LM_SKIP_SANITIZERS:-}" ]]; then
  echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite "$top/build/sanitize" -DLM_SANITIZE=address,undefined -DLM_BUILD_BENCH=OFF
fi

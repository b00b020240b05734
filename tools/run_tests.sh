#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test, then
# runs the fuzz targets for a short while each (when clang is installed) and
# the suite again under AddressSanitizer (with leak checking) and
# UndefinedBehaviorSanitizer.
#   tools/run_tests.sh            everything
#   LM_SKIP_SANITIZERS=1 ...      no sanitizer build
#   LM_SKIP_FUZZ=1 ...            no fuzz run
#   LM_FUZZ_SECONDS=N ...         seconds for each fuzz target (60)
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
if [[ -z "${LM_SKIP_FUZZ:-}" ]]; then
  if command -v clang++ > /dev/null 2>&1; then
    echo "== fuzz targets, ${LM_FUZZ_SECONDS:-60} s each"
    fuzz=$top/build/fuzz
    CC=clang CXX=clang++ cmake -S "$top" -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLM_BUILD_FUZZ=ON -DLM_BUILD_TESTS=OFF -DLM_BUILD_BENCH=OFF -DLM_BUILD_QT=OFF \
      > "$fuzz.configure.log" 2>&1 || { cat "$fuzz.configure.log"; exit 1; }
    cmake --build "$fuzz" -j "$jobs" --target fuzzers
    "$top/fuzz/run_fuzzers.sh" "$fuzz" "${LM_FUZZ_SECONDS:-60}"
  else
    echo "== fuzz targets skipped: clang is not installed"
  fi
fi
if [[ -z "${LM_SKIP_SANITIZERS:-}" ]]; then
  echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
  ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$top/tools/sanitizers/leaks.supp:print_suppressions=0 \
    run_suite "$top/build/sanitize" -DLM_SANITIZE=address,undefined -DLM_BUILD_BENCH=OFF
fi

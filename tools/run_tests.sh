#!/usr/bin/env bash
# The test command: installs what is missing, checks that every C and C++
# file is laid out as .clang-format says, builds, runs every test, then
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

# Configures, builds and tests one preset of CMakePresets.json, warnings as
# errors; extra arguments go to the configure step.
run_suite() {  # preset, extra cmake arguments...
  local preset=$1; shift
  cmake --preset "$preset" -DLM_WERROR=ON "$@" > "build/$preset.configure.log" 2>&1 \
    || { cat "build/$preset.configure.log"; return 1; }
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --timeout 600
}

cd "$top"
mkdir -p build
echo "== format"
bash tools/check_format.sh
echo "== plain build"
run_suite plain
if [[ -z "${LM_SKIP_FUZZ:-}" ]]; then
  if command -v clang++ > /dev/null 2>&1; then
    echo "== fuzz targets, ${LM_FUZZ_SECONDS:-60} s each"
    cmake --preset fuzz -DLM_WERROR=ON > build/fuzz.configure.log 2>&1 \
      || { cat build/fuzz.configure.log; exit 1; }
    cmake --build --preset fuzz -j "$jobs"
    "$top/fuzz/run_fuzzers.sh" "$top/build/fuzz" "${LM_FUZZ_SECONDS:-60}"
  else
    echo "== fuzz targets skipped: clang is not installed"
  fi
fi
if [[ -z "${LM_SKIP_SANITIZERS:-}" ]]; then
  echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
  ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$top/tools/sanitizers/leaks.supp:print_suppressions=0 \
    run_suite sanitize
fi

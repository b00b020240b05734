#!/usr/bin/env bash
# The format check of the test command: every C and C++ file git tracks is
# as .clang-format lays it out. Prints the files that are not and exits 1;
# `tools/check_format.sh --fix` lays them out in place.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cc' '*.h')
if [[ "${1:-}" == "--fix" ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for file in "${files[@]}"; do
  clang-format --dry-run --Werror "$file" > /dev/null 2>&1 || bad+=("$file")
done
if ((${#bad[@]})); then
  printf 'not laid out as .clang-format says (tools/check_format.sh --fix):\n'
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format lays them out"

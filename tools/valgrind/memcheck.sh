#!/usr/bin/env bash
# Runs a program under valgrind's memcheck. Any memory error, and any leak of
# the kinds definite and indirect that the suppression files beside this
# script do not name, makes the run fail with exit status 9; the program's
# own exit status counts as well.
#   tools/valgrind/memcheck.sh PROGRAM [ARGUMENT...]
# Exits 77 (a skipped test, for CTest) with a message when valgrind is not
# installed, or when LM_MEMCHECK_SKIP holds the reason why it cannot run
# (for example a build with sanitizers).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [[ -n "${LM_MEMCHECK_SKIP:-}" ]]; then
  echo "memcheck skipped: ${LM_MEMCHECK_SKIP}"
  exit 77
fi
if ! command -v valgrind > /dev/null 2>&1; then
  echo "memcheck skipped: valgrind is not installed (Debian package valgrind)"
  exit 77
fi
if [[ $# -lt 1 ]]; then
  echo "usage: $0 PROGRAM [ARGUMENT...]" >&2
  exit 2
fi

# Processes the program starts (the test gateway, the start file) run
# natively: valgrind follows neither fork nor exec here.
exec valgrind \
  --tool=memcheck \
  --leak-check=full \
  --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect \
  --error-exitcode=9 \
  --child-silent-after-fork=yes \
  --num-callers=40 \
  --suppressions="${here}/login_prompt_copies.supp" \
  --suppressions="${here}/omniorb.supp" \
  "$@"

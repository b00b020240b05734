#!/bin/bash
# The driver names its engines only in its dialect files (driver/dialect.h,
# driver/*_dialect.cc): every other source of driver/ is engine-neutral.
# Fails, listing the lines, when another file names one; fails too when
# there are no dialect files to hold the names.
set -u
driver_dir=${1:?usage: engine_names_check.sh DRIVER_DIR}
shopt -s nullglob
dialects=("$driver_dir"/*dialect*.h "$driver_dir"/*dialect*.cc)
if (( ${#dialects[@]} < 3 )); then
  echo "expected the dialect interface and one file per engine in $driver_dir" >&2
  exit 1
fi
found=0
for f in "$driver_dir"/*.cc "$driver_dir"/*.h "$driver_dir"/*.in; do
  case $(basename "$f") in *dialect*) continue ;; esac
  if grep -n -i -E 'sqlite|postgres' "$f" /dev/null; then found=1; fi
done
if (( found )); then
  echo "the lines above name an engine outside the dialect files" >&2
  exit 1
fi
exit 0

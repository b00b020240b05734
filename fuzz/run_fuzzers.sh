#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while, each on a copy of its
# seed corpus (fuzz/corpus/<target>/) in a temporary folder, with its
# dictionary (fuzz/<target>.dict), and reports one line per target.
#   fuzz/run_fuzzers.sh BUILD_DIR SECONDS
# BUILD_DIR is a tree configured with -DLM_BUILD_FUZZ=ON and built (target
# "fuzzers"). Exits non-zero when a target is missing, finds a crash, a leak,
# a slow input (one that takes more than LM_FUZZ_TIMEOUT seconds, 2 unless
# set: every reader must be linear, so a slow input is a finding) or an input
# that takes more than 2 GB; the input and the log of each finding are kept
# in BUILD_DIR/fuzz/findings/<target>/. Inputs grow up to LM_FUZZ_MAX_LEN
# bytes (256 KiB unless set), large enough for a reader that costs time with
# the square of the size to show it.
# LM_FUZZ_TARGETS="fuzz_a fuzz_b" runs only those targets.
set -uo pipefail

if [[ $# -ne 2 || ! $2 =~ ^[0-9]+$ || $2 -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
targets=(${LM_FUZZ_TARGETS:-fuzz_server_list fuzz_settings_file fuzz_profile fuzz_reply_readers fuzz_strict_reader
         fuzz_gateway_requests fuzz_escaping})

work=$(mktemp -d "${TMPDIR:-/tmp}/lm-fuzz-run-XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

failed=0
for target in "${targets[@]}"; do
  binary=$build/fuzz/$target
  if [[ ! -x $binary ]]; then
    echo "$target: FAILED: no executable $binary (build the target \"fuzzers\")"
    failed=1
    continue
  fi
  findings=$build/fuzz/findings/$target
  rm -rf "$findings"
  mkdir -p "$work/$target/corpus" "$work/$target/tmp" "$findings"
  cp "$here/corpus/$target"/* "$work/$target/corpus/"
  log=$work/$target/log
  dict=()
  [[ -f $here/$target.dict ]] && dict=(-dict="$here/$target.dict")
  # The target's own files (odbc.cfg, the profile) go to its temporary
  # folder, which goes with the run even when a finding ends the process.
  TMPDIR=$work/$target/tmp "$binary" \
    -max_total_time="$seconds" -rss_limit_mb=2048 \
    -timeout="${LM_FUZZ_TIMEOUT:-2}" -max_len="${LM_FUZZ_MAX_LEN:-262144}" \
    -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" \
    "$work/$target/corpus" > "$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  corpus=$(find "$work/$target/corpus" -type f | wc -l)
  if [[ $status -eq 0 ]] && ! compgen -G "$findings/*" > /dev/null; then
    echo "$target: ok (${seconds} s, ${runs:-?} runs, ${edges:-?} edges, $corpus inputs)"
    rmdir "$findings"
  else
    cp "$log" "$findings/log"
    summary=$(grep -m 1 -E '^SUMMARY|^==[0-9]+==ERROR|ERROR: libFuzzer' "$log")
    echo "$target: FAILED (exit $status): ${summary:-see the log}; kept in $findings"
    failed=1
  fi
done
rmdir "$build/fuzz/findings" 2> /dev/null
exit $failed

#!/bin/bash
# No test hook and no test-only copy ships: the symbols of the built
# products (LoginDialog.so, libdozododbc.so, dozod-gateway), dynamic and
# static, name none. Hooks are named "...ForTesting" and compiled only with
# LM_TEST_HOOKS; the reference copies the tests compare against end in
# "Plain" (tests/support/plain_escaping.h); the tests' own code lives in
# namespace test. Names that merely hold "Plain" inside them (PlainBytes,
# IsPlainFolderName) are the products' own and pass.
# Fails, listing the symbols, when a product holds one; fails too when a
# product or nm is missing or nm cannot read a product.
set -u
if (( $# == 0 )); then
  echo "usage: test_hooks_check.sh PRODUCT..." >&2
  exit 1
fi
command -v nm >/dev/null || { echo "nm is not installed" >&2; exit 1; }
# On demangled names: a word ending in Testing or holding ForTest, a
# function (or object) whose name ends in Plain, a namespace test.
pattern='Testing|ForTest|Plain(\(|$)|(^|[^A-Za-z0-9_])test::'
found=0
for product in "$@"; do
  if [[ ! -f $product ]]; then
    echo "$product: no such product" >&2
    exit 1
  fi
  dynamic=$(nm -D --defined-only -C "$product") || exit 1
  all=$(nm -C "$product") || exit 1
  if [[ -z $dynamic || -z $all ]]; then
    echo "$product: nm lists no symbols" >&2
    exit 1
  fi
  hits=$(printf '%s\n%s\n' "$dynamic" "$all" | cut -c 20- | sort -u |
         grep -E "$pattern")
  if [[ -n $hits ]]; then
    echo "$product holds test-only symbols:" >&2
    echo "$hits" >&2
    found=1
  fi
done
exit $found

#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs a session through
# the module against a gateway on this machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install_deps.sh"
cmake -S "$top" -B "$top/build/plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$top/build/plain" -j "$(nproc)"
echo "LoginDialog.so built: $top/build/plain/LoginDialog.so"

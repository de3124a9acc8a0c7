#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs the whole test suite.
# Namespaced tests need root (CI is root); set REELBAY_REQUIRE_TESTNET=1 to make a missing
# test network an error instead of a skip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELBAY_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" "$@"
cd "$build"
ctest --output-on-failure -j"$(nproc)"

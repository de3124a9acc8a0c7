#!/usr/bin/env bash
# The test command. Installs what is missing, then:
#   1. builds into build/ and runs the whole suite (namespaced tests need root);
#   2. builds into build-asan/ with AddressSanitizer + UndefinedBehaviorSanitizer and runs
#      the whole suite again;
#   3. runs every fuzz target briefly on its seed corpus (scripts/fuzz.sh).
# `scripts/test.sh --quick` runs stage 1 only. REELBAY_REQUIRE_TESTNET=1 turns a missing
# test network into a failure instead of a skip (CI sets it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
if [ "${1:-}" = "--quick" ]; then
    quick=1
    shift
fi

echo "== tests"
"$root/scripts/build.sh" "$@"
(cd "${REELBAY_BUILD_DIR:-$root/build}" && ctest --output-on-failure -j"$(nproc)")
[ $quick = 1 ] && exit 0

echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
REELBAY_BUILD_DIR=$root/build-asan "$root/scripts/build.sh" -DREELBAY_SANITIZE=address "$@"
(cd "$root/build-asan" && ctest --output-on-failure -j"$(nproc)")

echo "== fuzz smoke"
"$root/scripts/fuzz.sh" "${REELBAY_FUZZ_SECONDS:-5}"

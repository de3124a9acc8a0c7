#!/usr/bin/env bash
# Station search timings on the namespaced test network: the /24 sweep, the neighbour-table
# path, the hint path and phantom_find_on_link on the station's own /24. Needs root (the
# test network is made of network namespaces; nothing else is touched).
#   scripts/bench_discovery.sh            build into build-bench/ and run
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELBAY_BENCH_BUILD_DIR:-$root/build-bench}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DREELBAY_BENCH=ON >/dev/null
cmake --build "$build" --target discovery_bench reelbay-station >/dev/null
REELBAY_REQUIRE_TESTNET=1 "$root/scripts/testnet.sh" run "$build/bench/discovery_bench" "$@"

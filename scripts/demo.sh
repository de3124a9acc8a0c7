#!/usr/bin/env bash
# The main job against the simulated station: starts reelbay-station, lists its takes and
# offloads them all into ./offload (or $1).
#
# As root it builds a private test network (scripts/testnet.sh: two namespaces joined by
# a veth pair) and runs the station on one side with raw-Ethernet streaming, the offload
# on the other, so the fast path is what gets used. Elsewhere the station runs on a
# loopback address and every frame comes over TCP. Nothing touches the real interfaces.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELBAY_BUILD_DIR:-$root/build}

if [ "${1:-}" = "--inside-testnet" ]; then
    # Runs in the client namespace; the station goes into its own namespace.
    dest=$2
    log=$build/demo-station.log
    ip netns exec "$REELBAY_TESTNET_STATION_NS" "$build/station/reelbay-station" \
        --bind "$REELBAY_TESTNET_STATION_IP" --iface "$REELBAY_TESTNET_STATION_IFACE" \
        > "$log" 2>&1 &
    station=$!
    trap 'kill $station 2>/dev/null || true; wait $station 2>/dev/null || true' EXIT
    for _ in $(seq 100); do grep -q '^ready' "$log" && break; sleep 0.1; done
    echo "== searching the test network for the station"
    "$build/cli/reelbay-cli" discover
    echo "== takes"
    "$build/cli/reelbay-cli" list
    echo "== offload into $dest"
    "$build/cli/reelbay-cli" download --all --to "$dest"
    exit 0
fi

dest=$(realpath -m "${1:-$root/offload}")
"$root/scripts/build.sh"
mkdir -p "$dest"

if [ "$(id -u)" = 0 ] && REELBAY_REQUIRE_TESTNET=1 "$root/scripts/testnet.sh" run \
        env REELBAY_BUILD_DIR="$build" "$root/scripts/demo.sh" --inside-testnet "$dest"; then
    exit 0
elif [ "$(id -u)" = 0 ]; then
    echo "demo: the test network run failed; falling back to loopback" >&2
fi

addr=127.0.77.2
"$build/station/reelbay-station" --bind "$addr" > "$build/demo-station.log" 2>&1 &
station=$!
trap 'kill $station 2>/dev/null || true; wait $station 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^ready' "$build/demo-station.log" && break; sleep 0.1; done
# Keep every search and probe off this machine's real interfaces.
export REELBAY_INTERFACES=
"$build/cli/reelbay-cli" list --station "$addr"
"$build/cli/reelbay-cli" download --station "$addr" --all --to "$dest"

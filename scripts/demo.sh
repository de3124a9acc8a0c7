#!/usr/bin/env bash
# The main job against the simulated station: starts reelbay-station on a loopback
# address, lists its takes and offloads them all into ./offload (or $1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELBAY_BUILD_DIR:-$root/build}
dest=${1:-$root/offload}
"$root/scripts/build.sh"
addr=127.0.77.2
mkdir -p "$dest"
"$build/station/reelbay-station" --bind "$addr" > "$build/demo-station.log" 2>&1 &
station=$!
trap 'kill $station 2>/dev/null || true; wait $station 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^ready' "$build/demo-station.log" && break; sleep 0.1; done
# Keep every search and probe off this machine's real interfaces.
export REELBAY_INTERFACES=
"$build/cli/reelbay-cli" list --station "$addr"
"$build/cli/reelbay-cli" download --station "$addr" --all --to "$dest"

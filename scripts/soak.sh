#!/usr/bin/env bash
# Soak: offloads TAKES takes (default 50, about 4 GB in all) from a simulated station
# across the private test network (scripts/testnet.sh) with 1 % of the raw-Ethernet
# packets lost, 1 % duplicated and reordering within windows of 16 (the station's stream
# faults; the TCP side goes through netem with the same loss and duplication), then checks
# every file byte for byte against what the station serves. Prints the throughput and how
# many frames needed single-frame retries or TCP. Needs root; not part of CI.
#
#   scripts/soak.sh [TAKES]        REELBAY_BUILD_DIR selects the build (default build/);
#                                  REELBAY_SOAK_LOSS the lost fraction (default 0.01)
#
# At 1 % loss almost no 1080p frame (about 290 packets) arrives whole, so most frames cost
# a batch attempt and three single-frame retries, each ending 0.5 s after the last packet,
# before TCP reads them: expect a few MB/s, not line speed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
takes=${1:-50}
loss=${REELBAY_SOAK_LOSS:-0.01}
if ! [[ "$takes" =~ ^[0-9]+$ ]] || [ "$takes" -lt 1 ] || [ "$takes" -gt 99 ]; then
    echo "usage: scripts/soak.sh [TAKES]   (1 to 99, default 50)" >&2
    exit 2
fi
build=${REELBAY_BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
    "$root/scripts/setup.sh"
    cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target reelbay-station reelbay-cli reliability_soak_files_test \
    -- -j"$(nproc)"

work=$(mktemp -d /tmp/reelbay-soak.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The magazine: takes of three picture sizes and uneven frame counts (partial batches).
{
    echo "[station]"
    echo "builtin-takes = no"
    sizes=("1280 x 800" "1920 x 1080" "1024 x 512")
    for ((i = 0; i < takes; i++)); do
        printf '[take]\nname = Soak%02d\nres = %s\nfirstfr = %d\nlastfr = %d\n' \
            $((i + 1)) "${sizes[$((i % 3))]}" $((-(i % 7))) $((40 + (i * 13) % 37))
        printf 'rate = 1000\ntrigtime.secs = 1714055527\nscene = %s\n' \
            "$([ $((i % 2)) = 0 ] && echo splash || echo balloon)"
    done
} >"$work/soak.conf"

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
build=$1 work=$2 loss=$3
ip netns exec "$REELBAY_TESTNET_STATION_NS" "$build/station/reelbay-station" \
    --bind "$REELBAY_TESTNET_STATION_IP" --iface "$REELBAY_TESTNET_STATION_IFACE" \
    --config "$work/soak.conf" \
    --ximg-fault dropFraction="$loss" --ximg-fault duplicateFraction=0.01 \
    --ximg-fault reorderWindow=16 --ximg-fault seed=20240425 >"$work/station.log" 2>&1 &
station=$!
trap 'kill $station 2>/dev/null || true; wait $station 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q ready "$work/station.log" && break; sleep 0.1; done
grep -q ready "$work/station.log" || { cat "$work/station.log" >&2; exit 1; }
if ! ip netns exec "$REELBAY_TESTNET_STATION_NS" tc qdisc add dev \
    "$REELBAY_TESTNET_STATION_IFACE" root netem loss 1% duplicate 1% 2>/dev/null; then
    echo "soak: no netem here; TCP runs without loss (the raw stream still has its faults)"
fi
start=$(date +%s.%N)
"$build/cli/reelbay-cli" download --station "$REELBAY_TESTNET_STATION_IP" --all \
    --to "$work/out" >"$work/cli.log" 2>&1 &
cli=$!
# One line per finished take while it runs.
tail -f "$work/cli.log" --pid=$cli | grep --line-buffered '^ *\(saved\|failed\) ' || true
wait $cli || { tail -20 "$work/cli.log" >&2; exit 1; }
end=$(date +%s.%N)
echo "$start $end" >"$work/times"
INNER

echo "soak: $takes takes, $loss of the stream lost; downloading across the test network"
REELBAY_REQUIRE_TESTNET=1 "$root/scripts/testnet.sh" run bash "$work/inner.sh" "$build" "$work" \
    "$loss"

read -r start end <"$work/times"
bytes=$(du -cb "$work"/out/*.cine | tail -1 | cut -f1)
awk -v b="$bytes" -v s="$start" -v e="$end" -v n="$takes" 'BEGIN {
    t = e - s; printf "soak: %d takes, %.2f GB in %.1f s: %.1f MB/s (MiB/s)\n", n, b / 1e9, t, b / t / 1048576 }'
awk '/ saved / { for (i = 1; i <= NF; i++) {
        if ($(i+1) == "frames,") f += $i; if ($(i+1) == "retried,") r += $i;
        if ($(i+1) == "over" && $(i+2) == "TCP") tcp += $i } ; fast += / over fast path/ }
    END { printf "soak: %d frames; %d needed single-frame retries, %d came over TCP; %d of the takes over the fast path\n", f, r, tcp, fast }' \
    "$work/cli.log"

echo "soak: checking every file against the station"
REELBAY_SOAK_DIR="$work/out" REELBAY_SOAK_CONFIG="$work/soak.conf" \
    "$build/tests/reliability_soak_files_test" --gtest_brief=1
echo "soak: all $takes files byte for byte as served"

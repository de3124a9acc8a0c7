#!/usr/bin/env bash
# A private test network: two network namespaces joined by a veth pair (MTU 9000),
# the station in one, the client in the other. Nothing here touches the machine's
# real interfaces; everything it makes it removes again.
#
#   scripts/testnet.sh run CMD [ARGS...]   build a network, run CMD in the client
#                                          namespace, tear the network down (always)
#   scripts/testnet.sh up ID | down ID     build / remove the network named ID
#
# CMD sees REELBAY_TESTNET=1 and REELBAY_TESTNET_{STATION,CLIENT}_{NS,IFACE,IP}; the
# client is confined to its own interface through REELBAY_INTERFACES.
# When namespaces cannot be made, `run` runs CMD without them (its tests skip) unless
# REELBAY_REQUIRE_TESTNET=1, in which case it fails.
set -euo pipefail

STATION_IP=172.16.18.212
CLIENT_IP=172.16.18.10
PREFIX=24
STATION_MAC=00:13:42:00:18:d4
MTU=${REELBAY_TESTNET_MTU:-9000}

names() {
    local id=$1
    ST_NS="rbst$id"; CL_NS="rbcl$id"; ST_IF="rbs$id"; CL_IF="rbc$id"
}

up() {
    names "$1"
    ip netns add "$ST_NS"
    ip netns add "$CL_NS"
    ip link add "$ST_IF" type veth peer name "$CL_IF"
    ip link set "$ST_IF" netns "$ST_NS"
    ip link set "$CL_IF" netns "$CL_NS"
    ip -n "$ST_NS" link set "$ST_IF" address "$STATION_MAC"
    ip -n "$ST_NS" link set "$ST_IF" mtu "$MTU"
    ip -n "$CL_NS" link set "$CL_IF" mtu "$MTU"
    ip -n "$ST_NS" addr add "$STATION_IP/$PREFIX" dev "$ST_IF"
    ip -n "$CL_NS" addr add "$CLIENT_IP/$PREFIX" dev "$CL_IF"
    ip -n "$ST_NS" link set lo up
    ip -n "$CL_NS" link set lo up
    ip -n "$ST_NS" link set "$ST_IF" up
    ip -n "$CL_NS" link set "$CL_IF" up
    # The station answers ARP probes whose sender is 0.0.0.0 (the kernel does by default;
    # make sure no filtering sysctl says otherwise in this namespace).
    ip netns exec "$ST_NS" sysctl -qw net.ipv4.conf.all.arp_ignore=0 \
        net.ipv4.conf.all.arp_filter=0 >/dev/null 2>&1 || true
    # Wait for carrier on both ends.
    for _ in $(seq 50); do
        if [ "$(ip netns exec "$CL_NS" cat /sys/class/net/"$CL_IF"/carrier 2>/dev/null)" = 1 ] &&
           [ "$(ip netns exec "$ST_NS" cat /sys/class/net/"$ST_IF"/carrier 2>/dev/null)" = 1 ]; then
            return 0
        fi
        sleep 0.1
    done
}

down() {
    names "$1"
    ip netns pids "$ST_NS" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns del "$ST_NS" 2>/dev/null || true
    ip netns del "$CL_NS" 2>/dev/null || true
}

run() {
    local id
    id=$(( ($$ % 50000) + 1 ))
    if ! up "$id" 2>/tmp/reelbay-testnet-$id.err; then
        down "$id"
        if [ "${REELBAY_REQUIRE_TESTNET:-0}" = 1 ]; then
            echo "testnet: cannot create network namespaces:" >&2
            cat /tmp/reelbay-testnet-$id.err >&2
            exit 1
        fi
        echo "testnet: network namespaces unavailable; namespaced tests will skip" >&2
        exec "$@"
    fi
    rm -f /tmp/reelbay-testnet-$id.err
    trap 'down '"$id" EXIT INT TERM
    names "$id"
    set +e
    ip netns exec "$CL_NS" env \
        REELBAY_TESTNET=1 \
        REELBAY_TESTNET_STATION_NS="$ST_NS" REELBAY_TESTNET_CLIENT_NS="$CL_NS" \
        REELBAY_TESTNET_STATION_IFACE="$ST_IF" REELBAY_TESTNET_CLIENT_IFACE="$CL_IF" \
        REELBAY_TESTNET_STATION_IP="$STATION_IP" REELBAY_TESTNET_CLIENT_IP="$CLIENT_IP" \
        REELBAY_TESTNET_STATION_MAC="$STATION_MAC" \
        REELBAY_INTERFACES="$CL_IF" \
        "$@"
    local rc=$?
    set -e
    return $rc
}

case "${1:-}" in
    up) up "$2" ;;
    down) down "$2" ;;
    run) shift; run "$@" ;;
    *) echo "usage: $0 run CMD... | up ID | down ID" >&2; exit 2 ;;
esac

# The demo's private network, sourced by scripts/demo.sh: the station in a namespace of its
# own behind a veth pair, the other end in the calling namespace with 198.18.7.1/24 (a
# benchmarking range that never meets a real network). Needs root.
#
#   demo_network_up      build it (after removing what a previous run left)
#   demo_network_down    remove it again; quiet, and safe to call twice or on a half-built
#                        network: each piece is checked before it is removed, processes in
#                        the namespace first, then the veth pair, then the namespace.
# The names can be changed through REELBAY_DEMO_NETNS, REELBAY_DEMO_HOST_IF and
# REELBAY_DEMO_STATION_IF (the tests use names of their own).
demo_netns=${REELBAY_DEMO_NETNS:-reelbay-demo}
demo_host_if=${REELBAY_DEMO_HOST_IF:-rbdemo0}
demo_station_if=${REELBAY_DEMO_STATION_IF:-rbdemo1}
demo_host_addr=198.18.7.1
demo_station_addr=198.18.7.2

demo_network_up() {
    demo_network_down
    ip netns add "$demo_netns"
    ip link add "$demo_host_if" type veth peer name "$demo_station_if"
    ip link set "$demo_station_if" netns "$demo_netns"
    ip -n "$demo_netns" link set "$demo_station_if" address 00:13:42:de:30:02
    ip -n "$demo_netns" addr add "$demo_station_addr/24" dev "$demo_station_if"
    ip -n "$demo_netns" link set lo up
    ip -n "$demo_netns" link set "$demo_station_if" up
    ip addr add "$demo_host_addr/24" dev "$demo_host_if"
    ip link set "$demo_host_if" up
}

demo_network_down() {
    local file=/run/netns/$demo_netns pids
    if mountpoint -q "$file" 2>/dev/null; then
        pids=$(ip netns pids "$demo_netns" 2>/dev/null || true)
        if [ -n "$pids" ]; then
            kill $pids 2>/dev/null || true
            for _ in $(seq 20); do
                [ -z "$(ip netns pids "$demo_netns" 2>/dev/null)" ] && break
                sleep 0.1
            done
            pids=$(ip netns pids "$demo_netns" 2>/dev/null || true)
            [ -n "$pids" ] && kill -9 $pids 2>/dev/null || true
        fi
    fi
    # Deleting one end of the pair deletes the other; only ever our own host end.
    if ip link show dev "$demo_host_if" >/dev/null 2>&1; then
        ip link del "$demo_host_if" 2>/dev/null || true
    fi
    if mountpoint -q "$file" 2>/dev/null; then
        ip netns del "$demo_netns" 2>/dev/null || true
    fi
    # A name file left without its namespace (a run killed half-way through removing it)
    # makes every later `ip` that lists namespaces complain; it is ours, so remove it.
    if [ -e "$file" ] && ! mountpoint -q "$file" 2>/dev/null; then
        rm -f "$file"
    fi
}

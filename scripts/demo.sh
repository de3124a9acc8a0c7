#!/usr/bin/env bash
# The main job against the simulated station. Installs what is missing, builds, starts
# reelbay-station and opens Reelbay pointed at it, with its own settings (demo/config) and
# every search confined to the demo's own interface, so takes, thumbnails, playback and a
# download into ./offload (or $1) are a few clicks away and no real network is touched.
#
# As root it builds a private network first: the station in a namespace of its own, the
# other end of a veth pair in this namespace (198.18.7.1/24, a benchmarking range that
# never meets a real network), and Reelbay itself runs as the desktop user (SUDO_USER), or
# as "nobody" when there is none, never as root. The fast path works there once packet
# capture is permitted (the banner's Enable, or the installed package). Without root the
# station runs on a loopback address and frames come over TCP. The namespace and the veth
# pair are removed on exit.
#
# Without a display ($DISPLAY and $WAYLAND_DISPLAY unset) it runs the command-line offload
# instead: station search, take list and a download of every take.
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

wait_ready() {  # log file
    for _ in $(seq 100); do grep -q '^ready' "$1" && return 0; sleep 0.1; done
    echo "demo: the station did not start:" >&2
    cat "$1" >&2
    return 1
}

# --- no display: the command-line offload ---------------------------------------------
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "demo: no display (\$DISPLAY and \$WAYLAND_DISPLAY are unset), so Reelbay's window"
    echo "demo: cannot open; running the command-line offload instead."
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
    wait_ready "$build/demo-station.log"
    # Keep every search and probe off this machine's real interfaces.
    export REELBAY_INTERFACES=
    "$build/cli/reelbay-cli" list --station "$addr"
    "$build/cli/reelbay-cli" download --station "$addr" --all --to "$dest"
    exit 0
fi

# --- with a display: the application ----------------------------------------------------
demo=${REELBAY_DEMO_DIR:-$root/demo}
mkdir -p "$demo"
station_log=$demo/station.log
. "$root/scripts/demo_network.sh"
station_pid=
app_pid=

cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$station_pid" ] && kill "$station_pid" 2>/dev/null || true
    [ -n "$app_pid" ] && wait "$app_pid" 2>/dev/null || true
    [ -n "$station_pid" ] && wait "$station_pid" 2>/dev/null || true
    if [ "$(id -u)" = 0 ]; then
        demo_network_down
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

run_as=()  # how the application is started: never as root
if [ "$(id -u)" = 0 ]; then
    # A private network: the station in its own namespace behind a veth pair.
    demo_network_up
    station_addr=$demo_station_addr
    ip netns exec "$demo_netns" "$build/station/reelbay-station" --bind "$station_addr" \
        --iface "$demo_station_if" > "$station_log" 2>&1 &
    station_pid=$!
    interfaces=$demo_host_if

    user=${SUDO_USER:-}
    [ "$user" = root ] && user=
    if [ -z "$user" ]; then
        user=nobody
        echo "demo: no desktop user (not started through sudo): Reelbay runs as '$user'"
    fi
    uid=$(id -u "$user")
    group=$(id -gn "$user")
    run_as=(setpriv --reuid="$uid" --regid="$(id -g "$user")" --init-groups --)
    # Access to the display for that user: a copy of the X cookie it may read.
    if [ -n "${XAUTHORITY:-}" ] && [ -r "$XAUTHORITY" ]; then
        cp "$XAUTHORITY" "$demo/Xauthority"
        export XAUTHORITY=$demo/Xauthority
    elif [ -n "${SUDO_USER:-}" ] && [ -r "$(getent passwd "$SUDO_USER" | cut -d: -f6)/.Xauthority" ]; then
        export XAUTHORITY=$(getent passwd "$SUDO_USER" | cut -d: -f6)/.Xauthority
    fi
    export HOME=$demo/home
    mkdir -p "$HOME"
    if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ "$user" = nobody ] || [ ! -O "$XDG_RUNTIME_DIR" ]; then
        [ -d "/run/user/$uid" ] && export XDG_RUNTIME_DIR=/run/user/$uid \
            || { export XDG_RUNTIME_DIR=$demo/runtime; mkdir -p -m 700 "$XDG_RUNTIME_DIR"; }
    fi
else
    station_addr=127.0.77.2
    "$build/station/reelbay-station" --bind "$station_addr" > "$station_log" 2>&1 &
    station_pid=$!
    interfaces=
fi
wait_ready "$station_log"

# Reelbay's own settings for the demo: the station's address and the destination folder.
export XDG_CONFIG_HOME=$demo/config
mkdir -p "$XDG_CONFIG_HOME/Reelbay"
printf '[General]\nlastStationIP=%s\ndestinationPath=%s\n' "$station_addr" "$dest" \
    > "$XDG_CONFIG_HOME/Reelbay/Reelbay.conf"
if [ ${#run_as[@]} -gt 0 ]; then
    chown -R "$user:$group" "$demo" "$dest"
fi

# Every search stays on the demo's interface (none at all on loopback).
export REELBAY_INTERFACES=$interfaces
echo "demo: station at $station_addr; Reelbay's settings in $XDG_CONFIG_HOME;" \
     "downloads go to $dest"
echo "demo: select takes and press Download; double-click a take to play it. Close the" \
     "window (or Ctrl-C here) to end the demo."
"${run_as[@]}" "$build/ui/reelbay" &
app_pid=$!
wait "$app_pid" || true
app_pid=

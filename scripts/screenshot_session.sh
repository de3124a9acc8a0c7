# Sourced by the screenshot scripts: a scratch folder removed on exit, the application
# confined to the station it is given, and helpers to start the station and the app.
# Expects $build; sets $work, $reelbay, $station, $station_addr.
reelbay=$build/ui/reelbay
station=$build/station/reelbay-station
[ -x "$reelbay" ] && [ -x "$station" ] || { echo "build reelbay and reelbay-station first" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The application finds nothing on the machine's own ports: it only talks to the station
# whose address it is given.
export REELBAY_INTERFACES=
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

station_addr=127.0.$((RANDOM % 200 + 20)).$((RANDOM % 200 + 20))

start_station() {  # extra station arguments...
    "$station" --bind "$station_addr" "$@" >"$work/station.log" 2>&1 &
    station_pid=$!
    pids+=("$station_pid")
    for _ in $(seq 100); do grep -q ready "$work/station.log" && return 0; sleep 0.1; done
    echo "station did not start" >&2; cat "$work/station.log" >&2; exit 1
}

# A fresh settings folder with the station address and a destination ($work/Offload), and
# with a second argument "second", a second destination ($work/Shuttle) too.
settings() {  # address [second]
    export XDG_CONFIG_HOME=$work/config-$RANDOM
    mkdir -p "$XDG_CONFIG_HOME/Reelbay" "$work/Offload" "$work/Shuttle"
    printf '[General]\nlastStationIP=%s\ndestinationPath=%s\n' "$1" "$work/Offload" \
        >"$XDG_CONFIG_HOME/Reelbay/Reelbay.conf"
    if [ "${2:-}" = second ]; then
        printf 'secondDestinationPath=%s\n' "$work/Shuttle" >>"$XDG_CONFIG_HOME/Reelbay/Reelbay.conf"
    fi
}

# Offloads takes with the command-line tool, as an earlier day's work would have:
# offload TAKE... -- DIR [DIR2]
offload() {
    local takes=() dirs=()
    while [ "$1" != -- ]; do takes+=(--take "$1"); shift; done
    shift
    for dir in "$@"; do dirs+=(--to "$dir"); done
    "$build/cli/reelbay-cli" download --station "$station_addr" "${takes[@]}" "${dirs[@]}" \
        >>"$work/cli.log" 2>&1 || { echo "offload failed" >&2; cat "$work/cli.log" >&2; exit 1; }
}

stop_station() {
    kill "$station_pid" 2>/dev/null || true
    wait "$station_pid" 2>/dev/null || true
}

start_app() {
    "$reelbay" >"$work/app.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
}

stop_app() {
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
}

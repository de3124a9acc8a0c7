#!/usr/bin/env bash
# A private desktop for tests: a session bus of its own (dbus-run-session, never the
# developer's), an Xvfb display with the openbox window manager, and dunst answering
# org.freedesktop.Notifications on that bus. Everything ends with the command:
#
#   scripts/desktop_session.sh run CMD [ARGS...]
#
# CMD sees DISPLAY, DBUS_SESSION_BUS_ADDRESS (the private bus), QT_QPA_PLATFORM=xcb and
# REELBAY_DESKTOP_SESSION=1. Without the tools CMD runs outside (its tests skip) unless
# REELBAY_REQUIRE_TESTNET=1, in which case that is a failure.
set -euo pipefail
[ "${1:-}" = run ] && shift

unavailable() {
    if [ "${REELBAY_REQUIRE_TESTNET:-0}" = 1 ]; then
        echo "desktop session: $1" >&2
        exit 1
    fi
    echo "desktop session: $1; its tests will skip" >&2
    unset REELBAY_DESKTOP_SESSION
    exec "${@:2}"
}

if [ -z "${REELBAY_DESKTOP_BUS:-}" ]; then
    for tool in dbus-run-session dbus-send Xvfb openbox dunst dunstctl xprop; do
        command -v "$tool" >/dev/null ||
            unavailable "$tool is missing (packages dbus, xvfb, openbox, dunst, x11-utils)" "$@"
    done
    # Inside a fresh session bus; it ends with this script's second run.
    export REELBAY_DESKTOP_BUS=1
    exec dbus-run-session -- "$0" run "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The display: Xvfb picks a free number and writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "desktop session: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -1 "$work/display")

# Settings of their own: neither the window manager nor dunst reads the user's.
mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
done
dunst >"$work/dunst.log" 2>&1 &
pids+=($!)
# Asked without starting a server by D-Bus activation (which would have no display).
has_server() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null |
        grep -q true
}
for _ in $(seq 100); do has_server && break; sleep 0.05; done
has_server || { cat "$work/dunst.log" >&2; echo "desktop session: dunst did not start" >&2; exit 1; }

export QT_QPA_PLATFORM=xcb REELBAY_DESKTOP_SESSION=1
status=0
"$@" || status=$?
exit "$status"

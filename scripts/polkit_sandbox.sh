#!/usr/bin/env bash
# A private polkit for tests of the real pkexec -> reelbay-admin chain. Everything happens
# in new mount, network and PID namespaces, so nothing is left on this machine and the
# daemons end with the command:
#   - a system D-Bus (on a private /run) and polkitd, with the rules in a scratch folder
#     over /etc/polkit-1/rules.d: actions of Reelbay are allowed for the user rbpkallow
#     and refused for rbpkdeny, two users that exist only in this namespace;
#   - POLICY (the built polkit policy) among the system's actions;
#   - the built reelbay-admin and reelbay-netcap, owned by root, at the path the policy
#     names, and every place reelbay-admin writes (/usr/local/libexec/reelbay,
#     /etc/sysctl.d, net.core.rmem_max) on scratch copies.
#
#   scripts/polkit_sandbox.sh run POLICY HELPER_DIR CMD [ARGS...]
#
# CMD runs as root in a network of its own and sees REELBAY_POLKIT_SANDBOX=1,
# REELBAY_POLKIT_ADMIN (the installed reelbay-admin), REELBAY_POLKIT_ALLOWED / _DENIED
# (user:uid:gid), REELBAY_POLKIT_RMEM (the scratch copy of rmem_max) and
# REELBAY_POLKIT_NETWORKMANAGER (the daemon it may start, empty when not installed; its
# /etc/NetworkManager and /var/lib/NetworkManager are scratch folders). Without root, or without the tools, CMD runs outside
# (its tests skip) unless REELBAY_REQUIRE_TESTNET=1, in which case that is a failure.
set -euo pipefail

ALLOWED=rbpkallow
DENIED=rbpkdeny
ALLOWED_ID=61001
DENIED_ID=61002
POLKITD=/usr/lib/polkit-1/polkitd

unavailable() {
    if [ "${REELBAY_REQUIRE_TESTNET:-0}" = 1 ]; then
        echo "polkit sandbox: $1" >&2
        exit 1
    fi
    echo "polkit sandbox: $1; its tests will skip" >&2
    shift
    exec "$@"
}

# The nearest folder of PATH that exists.
existing_parent() {
    local p=$1
    while [ ! -d "$p" ]; do p=$(dirname "$p"); done
    echo "$p"
}

# Makes folder DIR writable in this namespace only: an overlay over it whose changes go
# to the scratch folder.
overlay() {
    local dir=$1 name
    name=$(echo "$dir" | tr / _)
    mkdir -p "$scratch/ovl/$name/up" "$scratch/ovl/$name/work"
    mount -t overlay overlay \
        -o "lowerdir=$dir,upperdir=$scratch/ovl/$name/up,workdir=$scratch/ovl/$name/work" "$dir"
}

# Inside the namespaces (PID 1 of the new PID namespace).
inside() {
    local policy=$1 helpers=$2
    shift 2
    mount -n --make-rprivate /
    # A /run of its own first, so that nothing (mount's own records, the bus, daemons'
    # state) lands in the machine's; then this network's own view of its ports.
    mount -n -t tmpfs -o mode=0755 tmpfs /run
    # Read-only, as in a container: NetworkManager then takes the ports as they are
    # instead of waiting for udev.
    mount -t sysfs -o ro sysfs /sys
    ip link set lo up
    # A /tmp of its own holds the scratch copies and whatever CMD leaves there.
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    scratch=/tmp/reelbay-polkit
    mkdir -m 0755 "$scratch"

    # The policy's program path, and the writable places under it.
    local admin
    admin=$(sed -n 's|.*key="org.freedesktop.policykit.exec.path">\([^<]*\)<.*|\1|p' "$policy" | head -n 1)
    [ -n "$admin" ] || { echo "polkit sandbox: no program path in $policy" >&2; exit 1; }
    local done_dirs=" "
    for target in "$(dirname "$admin")" /usr/local/libexec/reelbay; do
        local base
        base=$(existing_parent "$target")
        case "$done_dirs" in *" $base "*) continue ;; esac
        overlay "$base"
        done_dirs="$done_dirs$base "
    done
    mkdir -p "$(dirname "$admin")"
    install -o root -g root -m 0755 "$helpers/reelbay-admin" "$admin"
    install -o root -g root -m 0755 "$helpers/reelbay-netcap" "$(dirname "$admin")/reelbay-netcap"
    mkdir -p "$scratch/sysctl.d"
    mount --bind "$scratch/sysctl.d" /etc/sysctl.d
    echo 4194304 > "$scratch/rmem_max"
    mount --bind "$scratch/rmem_max" /proc/sys/net/core/rmem_max

    # Users that exist only here.
    cp /etc/passwd "$scratch/passwd"
    cp /etc/group "$scratch/group"
    printf '%s:x:%s:%s::/nonexistent:/usr/sbin/nologin\n' \
        "$ALLOWED" "$ALLOWED_ID" "$ALLOWED_ID" "$DENIED" "$DENIED_ID" "$DENIED_ID" >> "$scratch/passwd"
    printf '%s:x:%s:\n' "$ALLOWED" "$ALLOWED_ID" "$DENIED" "$DENIED_ID" >> "$scratch/group"
    chmod 0644 "$scratch/passwd" "$scratch/group"
    mount --bind "$scratch/passwd" /etc/passwd
    mount --bind "$scratch/group" /etc/group

    # The policy among the system's actions, and the test's rules.
    mkdir -p "$scratch/actions" "$scratch/rules.d"
    cp -a /usr/share/polkit-1/actions/. "$scratch/actions/"
    cp "$policy" "$scratch/actions/app.reelbay.policy"
    mount --bind "$scratch/actions" /usr/share/polkit-1/actions
    cat > "$scratch/rules.d/10-reelbay-test.rules" <<EOF
polkit.addRule(function(action, subject) {
    if (action.id.indexOf("app.reelbay.") != 0) return polkit.Result.NOT_HANDLED;
    if (subject.user == "$ALLOWED") return polkit.Result.YES;
    if (subject.user == "$DENIED") return polkit.Result.NO;
    return polkit.Result.NOT_HANDLED;
});
EOF
    chmod -R a+rX "$scratch/rules.d" "$scratch/actions"
    mount --bind "$scratch/rules.d" /etc/polkit-1/rules.d

    # NetworkManager, when installed, may be started by CMD: its settings and state go to
    # scratch folders (CMD writes the configuration).
    local networkmanager=
    if [ -x /usr/sbin/NetworkManager ] && [ -d /etc/NetworkManager ] &&
        [ -d /var/lib/NetworkManager ]; then
        mkdir -p "$scratch/nm-etc/system-connections" "$scratch/nm-etc/conf.d" "$scratch/nm-lib"
        mount --bind "$scratch/nm-etc" /etc/NetworkManager
        mount --bind "$scratch/nm-lib" /var/lib/NetworkManager
        networkmanager=/usr/sbin/NetworkManager
    fi

    # The system bus and polkitd.
    mkdir -p /run/dbus
    dbus-daemon --system --fork
    "$POLKITD" --no-debug >"$scratch/polkitd.log" 2>&1 &
    local ready=0
    for _ in $(seq 100); do
        if dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null |
            grep -q 'boolean true'; then
            ready=1
            break
        fi
        sleep 0.1
    done
    if [ $ready != 1 ]; then
        echo "polkit sandbox: polkitd did not start:" >&2
        cat "$scratch/polkitd.log" >&2
        exit 1
    fi

    set +e
    env REELBAY_POLKIT_SANDBOX=1 REELBAY_POLKIT_ADMIN="$admin" \
        REELBAY_POLKIT_ALLOWED="$ALLOWED:$ALLOWED_ID:$ALLOWED_ID" \
        REELBAY_POLKIT_DENIED="$DENIED:$DENIED_ID:$DENIED_ID" \
        REELBAY_POLKIT_RMEM="$scratch/rmem_max" REELBAY_POLKIT_NETWORKMANAGER="$networkmanager" "$@"
    local rc=$?
    set -e
    return $rc
}

case "${1:-}" in
    run)
        shift
        [ $# -ge 3 ] || { echo "usage: $0 run POLICY HELPER_DIR CMD..." >&2; exit 2; }
        policy=$1 helpers=$2
        shift 2
        [ "$(id -u)" = 0 ] || unavailable "needs root" "$@"
        for tool in unshare dbus-daemon dbus-send pkexec setpriv "$POLKITD"; do
            command -v "$tool" >/dev/null 2>&1 || unavailable "$tool is missing" "$@"
        done
        exec unshare --mount --net --pid --fork --mount-proc "$0" inside "$policy" "$helpers" "$@"
        ;;
    inside)
        shift
        inside "$@"
        ;;
    *)
        echo "usage: $0 run POLICY HELPER_DIR CMD [ARGS...]" >&2
        exit 2
        ;;
esac

#!/usr/bin/env bash
# Installs the system packages Reelbay needs to build and test. Idempotent; prints
# nothing when everything is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
    clang libclang-rt-dev libomp-dev
    iproute2 util-linux libcap2-bin ccache
    dbus-daemon dbus-bin polkitd pkexec network-manager
    qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
    xvfb xauth imagemagick xdotool openbox fonts-dejavu-core locales libqt6svg6
    libxxhash-dev libssl-dev libxml2-dev libxml2-utils poppler-utils dunst dbus
    libtiff-dev libtiff-tools libavcodec-dev libavformat-dev libswscale-dev libavutil-dev
    ffmpeg dcraw libraw-bin
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

# The application's tests also run under a decimal-comma locale.
need_locale=0
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    need_locale=1
fi
[ ${#missing[@]} -eq 0 ] && [ $need_locale = 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    # NetworkManager is for tests that start it in namespaces of their own: installing it
    # must not start it on this machine (policy-rc.d refuses every service start while
    # apt runs), nor enable it for the next boot.
    if [[ " ${missing[*]} " == *" network-manager "* ]] && [ ! -e /usr/sbin/policy-rc.d ]; then
        printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
        $SUDO chmod 755 /usr/sbin/policy-rc.d
        trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
    fi
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    if [[ " ${missing[*]} " == *" network-manager "* ]]; then
        $SUDO systemctl disable --quiet NetworkManager.service NetworkManager-wait-online.service \
            >/dev/null 2>&1 || true
    fi
fi
if [ $need_locale = 1 ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    echo "setup: generating the de_DE.UTF-8 locale"
    $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
fi

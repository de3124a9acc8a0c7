#!/usr/bin/env bash
# Screenshots of the main window under Xvfb, against a simulated station on loopback:
# connected with thumbnails, during a download, and in the error state.
# Usage: scripts/screenshots_main.sh [OUTDIR]   (default: build/screenshots)
# Needs: xvfb-run, imagemagick (import), xdotool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELBAY_BUILD_DIR:-$root/build}
out=${1:-$build/screenshots}
mkdir -p "$out"
if [ -z "${REELBAY_SCREENSHOT_INNER:-}" ]; then
    export REELBAY_SCREENSHOT_INNER=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$out"
fi

. "$root/scripts/screenshot_session.sh"

shot() {  # name
    import -window root "$out/$1.png"
    echo "$out/$1.png"
}

# 1. Connected, with thumbnails.
start_station --rate-limit 40
settings "$station_addr"
start_app
sleep "${REELBAY_SHOT_WAIT:-12}"
# Select the first and third takes, then rest the pointer on the second one's thumbnail so
# that its play button shows.
xdotool mousemove 600 281 click 1
sleep 0.3
xdotool mousemove 600 481 click 1
sleep 0.3
xdotool mousemove 136 381
sleep 0.5
shot main-connected

# 2. During a download: click "Select all" (all six), then Download (the window sits at the top left
# at its default size; there is no window manager).
xdotool mousemove 36 219 click 1
sleep 0.5
xdotool mousemove 944 712 click 1
sleep 4
shot main-downloading
stop_app

# 3. The error state: no station at the stored address.
settings 127.0.0.254
start_app
sleep 9
shot main-error

# 4. The About window over the main window, from the application menu.
xdotool mousemove 30 9 click 1
sleep 0.5
xdotool mousemove 60 32 click 1
sleep 1
shot about
stop_app

#!/usr/bin/env bash
# Screenshots of the main window on small and scaled screens under Xvfb, against a
# simulated station on loopback: the window takes its first size from the screen.
#   main-small-1024x640.png   a 1024x640 screen
#   main-hidpi-scale2.png     a 1600x1000 screen with QT_SCALE_FACTOR=2
#   main-hidpi-compact.png    the same with the View menu's compact rows
# Usage: scripts/screenshots_sizes.sh [OUTDIR]   (default: build/screenshots)
# Needs: xvfb-run, imagemagick (import), xdotool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELBAY_BUILD_DIR:-$root/build}
out=$(realpath -m "${1:-$build/screenshots}")
mkdir -p "$out"
if [ -z "${REELBAY_SCREENSHOT_SIZE:-}" ]; then
    REELBAY_SCREENSHOT_SIZE=small xvfb-run -a -s "-screen 0 1024x640x24" "$0" "$out"
    REELBAY_SCREENSHOT_SIZE=hidpi QT_SCALE_FACTOR=2 \
        xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$out"
    exit 0
fi

. "$root/scripts/screenshot_session.sh"

start_station --rate-limit 40
settings "$station_addr" second
start_app
sleep "${REELBAY_SHOT_WAIT:-12}"
case "$REELBAY_SCREENSHOT_SIZE" in
small) name=main-small-1024x640 ;;
*) name=main-hidpi-scale2 ;;
esac
import -window root "$out/$name.png"
echo "$out/$name.png"
if [ "$REELBAY_SCREENSHOT_SIZE" = hidpi ]; then
    # The View menu's compact rows (no window manager gives the window the keys: click).
    xdotool mousemove 300 18 click 1
    sleep 0.8
    xdotool key Down Return
    sleep 1
    xdotool mousemove 1590 990
    import -window root "$out/main-hidpi-compact.png"
    echo "$out/main-hidpi-compact.png"
fi

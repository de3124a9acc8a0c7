#!/usr/bin/env bash
# PNG screenshots of the real application under Xvfb (real X windows, no special code
# paths), against a simulated station on loopback:
#   main-connected.png    the main window connected, with thumbnails, two destinations and
#                         takes marked OFFLOADED and ON 1 OF 2
#   main-offload-menu.png the Offload menu with its checksum choices
#   main-downloading.png  during a download
#   main-verifying.png    while a take's copies are read back
#   main-error.png        the error state (no station at the stored address)
#   about.png             the About window
#   player.png            the player window showing a decoded frame (window only)
#   player-over-main.png  the player over the main window
#   main-small-1024x640.png a 1024x640 screen: the window takes its first size from it
#   main-hidpi-scale2.png   a 1600x1000 screen with QT_SCALE_FACTOR=2
#   main-hidpi-compact.png  the same with the View menu's compact rows
#   report-page.png       the first page of a run's PDF report
#   main-safe-to-erase.png the CineMag card's verdict for two destinations
#   main-erase-after-menu.png the Offload menu's count of copies for that verdict
#   main-run-240.png      during a run of 240 takes: the run's figures and each row's state
#   export-dialog.png, export-dialog-main.png, export-progress.png  exporting a saved take
# Usage: scripts/screenshots.sh [DIR]   (default: build/screenshots)
# Needs reelbay and reelbay-station built; xvfb-run, imagemagick (import), xdotool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELBAY_BUILD_DIR:-$root/build}
out=$(realpath -m "${1:-$build/screenshots}")
mkdir -p "$out"
if [ -z "${REELBAY_SCREENSHOT_PLAYER_INNER:-}" ] && [ -z "${REELBAY_SCREENSHOT_SIZE:-}" ]; then
    # The main window's shots (drives the window with xdotool at its default size).
    "$root/scripts/screenshots_main.sh" "$out"
    # The same window on a small screen and on a scaled one.
    REELBAY_SCREENSHOT_SIZE=small xvfb-run -a -s "-screen 0 1024x640x24" "$0" "$out"
    REELBAY_SCREENSHOT_SIZE=hidpi QT_SCALE_FACTOR=2 \
        xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$out"
    # A run's report and the magazine's verdict.
    "$root/scripts/screenshots_proof.sh" "$out"
    # During a long run, with a window manager.
    "$root/scripts/screenshots_run.sh" "$out"
    # Exporting an offloaded take: the dialog and the progress card.
    "$root/scripts/screenshots_export.sh" "$out"
    export REELBAY_SCREENSHOT_PLAYER_INNER=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$out"
fi

. "$root/scripts/screenshot_session.sh"

if [ -n "${REELBAY_SCREENSHOT_SIZE:-}" ]; then
    # Inside its own display: the main window on a small or on a scaled screen, placed and
    # sized by a window manager as on a desktop.
    openbox >"$work/openbox.log" 2>&1 &
    pids+=($!)
    sleep 1
    start_station --rate-limit 40
    settings "$station_addr" second
    start_app
    sleep "${REELBAY_SHOT_WAIT:-12}"
    case "$REELBAY_SCREENSHOT_SIZE" in
    small) name=main-small-1024x640 ;;
    *) name=main-hidpi-scale2 ;;
    esac
    xdotool mousemove 0 0  # the pointer off the takes
    sleep 0.3
    import -window root "$out/$name.png"
    echo "$out/$name.png"
    if [ "$REELBAY_SCREENSHOT_SIZE" = hidpi ]; then
        # The View menu's compact rows, through its mnemonics.
        xdotool key alt+v
        sleep 0.8
        xdotool key c
        sleep 1
        import -window root "$out/main-hidpi-compact.png"
        echo "$out/main-hidpi-compact.png"
    fi
    exit 0
fi

start_station
settings "$station_addr"
start_app
sleep "${REELBAY_SHOT_WAIT:-12}"

# Double-click the first take (the window sits at the top left, no window manager).
xdotool mousemove 600 281 click --repeat 2 --delay 80 1
player=
for _ in $(seq 50); do
    player=$(xdotool search --onlyvisible --name '^Splash' 2>/dev/null | head -1) && [ -n "$player" ] && break
    sleep 0.2
done
[ -n "$player" ] || { echo "the player window did not open" >&2; cat "$work/app.log" >&2; exit 1; }
sleep 3
# Play for a moment, then pause on a frame of the splash.
xdotool key --window "$player" space
sleep "${REELBAY_PLAY_SECONDS:-3}"
xdotool key --window "$player" space
sleep 1.5
xdotool mousemove 1590 990  # the pointer out of the picture
sleep 0.3
import -window "$player" "$out/player.png"
echo "$out/player.png"
import -window root "$out/player-over-main.png"
echo "$out/player-over-main.png"

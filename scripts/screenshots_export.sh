#!/usr/bin/env bash
# Screenshots of exporting an offloaded take under Xvfb, against a simulated station on
# loopback (the take was offloaded with the command-line tool beforehand):
#   export-dialog.png        the Export dialog, opened from the take row's context menu
#   export-dialog-main.png   the same over the main window
#   export-progress.png      the main window while the export runs (the progress card)
# Usage: scripts/screenshots_export.sh [OUTDIR]   (default: build/screenshots)
# Needs: xvfb-run, imagemagick (import), xdotool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELBAY_BUILD_DIR:-$root/build}
out=$(realpath -m "${1:-$build/screenshots}")
mkdir -p "$out"
if [ -z "${REELBAY_SCREENSHOT_EXPORT:-}" ]; then
    export REELBAY_SCREENSHOT_EXPORT=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$out"
fi

. "$root/scripts/screenshot_session.sh"

shot() {  # name [window]
    import -window "${2:-root}" "$out/$1.png"
    echo "$out/$1.png"
}

start_station
settings "$station_addr"
offload Balloon_Take02.cine -- "$work/Offload"
start_app
sleep "${REELBAY_SHOT_WAIT:-12}"

# The second row (the offloaded take): its context menu, then "Export…", its first item.
xdotool mousemove 600 381 click 3
sleep 0.6
xdotool key Down Return
dialog=
for _ in $(seq 50); do
    dialog=$(xdotool search --onlyvisible --name '^Export ' 2>/dev/null | head -1) && [ -n "$dialog" ] && break
    sleep 0.2
done
[ -n "$dialog" ] || { echo "the Export dialog did not open" >&2; cat "$work/app.log" >&2; exit 1; }
sleep 1
shot export-dialog "$dialog"
shot export-dialog-main

# Export (the dialog's lower right): the progress card shows the export with Stop.
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove $((X + WIDTH - 150)) $((Y + HEIGHT - 26)) click 1
sleep "${REELBAY_EXPORT_SHOT_DELAY:-1.5}"
shot export-progress
stop_app

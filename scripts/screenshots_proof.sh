#!/usr/bin/env bash
# The proof of an offload in pictures, against a simulated station on loopback:
#   report-page.png      the first page of the PDF report the command line wrote after
#                        offloading the six takes to two drives (pdftoppm)
#   main-safe-to-erase.png the main window under Xvfb, its CineMag card saying whether the
#                        magazine may be erased, for those two destinations
#   main-erase-after-menu.png the Offload menu with its count of copies open
# As root the two destinations are tmpfs mounts of their own (two drives: "Safe to erase");
# otherwise both sit on one drive and the card says so.
# Usage: scripts/screenshots_proof.sh [OUTDIR]   (default: build/screenshots)
# Needs: xvfb-run, imagemagick (import), pdftoppm (poppler-utils).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELBAY_BUILD_DIR:-$root/build}
out=$(realpath -m "${1:-$build/screenshots}")
mkdir -p "$out"
if [ -z "${REELBAY_SCREENSHOT_INNER:-}" ]; then
    export REELBAY_SCREENSHOT_INNER=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$out"
fi

. "$root/scripts/screenshot_session.sh"

mounts=()
unmount_drives() {
    for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null || true; done
    cleanup
}
trap unmount_drives EXIT
for drive in Offload Shuttle; do
    mkdir -p "$work/$drive"
    if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=2g "reelbay-$drive" "$work/$drive"; then
        mounts+=("$work/$drive")
    fi
done

start_station
settings "$station_addr" second
"$build/cli/reelbay-cli" download --station "$station_addr" --all \
    --to "$work/Offload/A001" --to "$work/Shuttle/A001" \
    --production "Night Shoot" --operator "Ana Lima" --role DIT --email ana@example.org \
    --location "Stage 4" --reel A001 --note "rain rig" --quiet >>"$work/cli.log" 2>&1 ||
    { echo "offload failed" >&2; cat "$work/cli.log" >&2; exit 1; }
pdf=$(find "$work/Offload/A001/reports" -name '*.pdf' | head -1)
[ -n "$pdf" ] || { echo "no report was written" >&2; exit 1; }
pdftoppm -png -f 1 -l 1 -singlefile -scale-to-x 1280 -scale-to-y -1 "$pdf" "$out/report-page"
echo "$out/report-page.png"

# The window, pointed at the folders the takes went to.
sed -i "s|^destinationPath=.*|destinationPath=$work/Offload/A001|; s|^secondDestinationPath=.*|secondDestinationPath=$work/Shuttle/A001|" \
    "$XDG_CONFIG_HOME/Reelbay/Reelbay.conf"
start_app
sleep "${REELBAY_SHOT_WAIT:-12}"
# The pointer on the card's verdict: its tooltip shows it whole (tooltips show in the
# active window; without a window manager the focus is given directly).
window=$(xdotool search --onlyvisible --name '^Reelbay$' | head -1)
[ -n "$window" ] && xdotool windowfocus --sync "$window" || true
xdotool mousemove 150 182
sleep 0.3
xdotool mousemove 152 183
sleep 2
import -window root "$out/main-safe-to-erase.png"
echo "$out/main-safe-to-erase.png"

# The Offload menu, the count of copies a safe magazine needs open.
xdotool mousemove "${REELBAY_OFFLOAD_MENU_X:-88}" 9 click 1
sleep 0.5
xdotool mousemove "$((${REELBAY_OFFLOAD_MENU_X:-88} + 40))" "${REELBAY_ERASE_ITEM_Y:-109}"
sleep 0.8
import -window root "$out/main-erase-after-menu.png"
echo "$out/main-erase-after-menu.png"

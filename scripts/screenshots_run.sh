#!/usr/bin/env bash
# A screenshot during a long run, under Xvfb with a window manager, against a simulated
# station on loopback with 240 takes at 17 MB/s:
#   main-run-240.png   the whole run's figures on the progress card and each row's state,
#                      the list scrolled during the run: skipped (offloaded earlier),
#                      failed (the station refuses a frame of the third take), verified,
#                      copying with its bar, and queued
# Usage: scripts/screenshots_run.sh [OUTDIR]   (default: build/screenshots)
# Needs: xvfb-run, openbox, imagemagick (import), xdotool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELBAY_BUILD_DIR:-$root/build}
out=$(realpath -m "${1:-$build/screenshots}")
mkdir -p "$out"
if [ -z "${REELBAY_SCREENSHOT_RUN:-}" ]; then
    export REELBAY_SCREENSHOT_RUN=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$out"
fi

. "$root/scripts/screenshot_session.sh"

openbox >"$work/openbox.log" 2>&1 &
pids+=($!)

# Three small takes, served 240 times over (Drop, Balloon, Ripple, Drop2, ...): about
# 7 GB in all, two seconds a take at 17 MB/s.
cat >"$work/run-station.conf" <<'CONF'
[station]
builtin-takes = no
[take]
name = Drop
res = 640 x 400
firstfr = -20
lastfr = 79
rate = 2000
exp = 400000
trigtime.secs = 1714062127
scene = splash
[take]
name = Balloon
res = 640 x 360
firstfr = -30
lastfr = 89
rate = 4000
exp = 200000
trigtime.secs = 1714062427
scene = balloon
[take]
name = Ripple
res = 512 x 320
firstfr = -50
lastfr = 99
rate = 6000
exp = 150000
trigtime.secs = 1714062727
info.cfa = 0
scene = splash
CONF
start_station --config "$work/run-station.conf" --takes 240 --rate-limit 17 \
    --fault img-err=2:10
settings "$station_addr"
# An earlier day offloaded the second take: the run skips it.
offload Balloon_Take02.cine -- "$work/Offload"
start_app
window=
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Reelbay' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "the main window did not show" >&2; cat "$work/app.log" >&2; exit 1; }
# As tall as the screen allows.
xdotool windowmove --sync "$window" 40 30 windowsize --sync "$window" 1400 950
sleep "${REELBAY_SHOT_WAIT:-12}"  # the list is read, thumbnails arrive
saved() { find "$work/Offload" -maxdepth 1 -name '*.cine' | wc -l; }
started() { [ -n "$(find "$work/Offload" -maxdepth 1 -name '*.part' | head -1)" ] || [ "$(saved)" -gt 1 ]; }
# Select all and Download from the keyboard, the list focused (a click on a row; Ctrl+A in
# the address field would select its text). Again if the keys went astray while the window
# manager was still settling.
for _ in 1 2 3; do
    xdotool windowactivate --sync "$window"
    sleep 0.5
    xdotool mousemove --window "$window" 600 "${REELBAY_RUN_ROW_Y:-420}" click 1
    sleep 0.3
    xdotool key ctrl+a
    sleep 0.5
    xdotool key ctrl+d
    for _ in $(seq 50); do started && break; sleep 0.1; done
    started && break
done
# The shot once three takes are saved (the first, the skipped second and the fourth; the
# third failed): the fifth is on its way, the rest wait.
for _ in $(seq 600); do
    [ "$(saved)" -ge 3 ] && break
    sleep 0.1
done
[ "$(saved)" -ge 3 ] || { echo "the run did not get going" >&2; cat "$work/app.log" >&2; exit 1; }
# The list scrolls during the run: one notch down, so the rows from the skipped take to
# the queued ones show.
xdotool mousemove 700 500 click 5
sleep 0.6  # the fifth take under way
xdotool mousemove 1590 990  # the pointer off the rows
sleep 0.3
import -window root "$out/main-run-240.png"
echo "$out/main-run-240.png"
stop_app

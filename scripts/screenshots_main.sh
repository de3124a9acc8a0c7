#!/usr/bin/env bash
# Screenshots of the main window under Xvfb, against a simulated station on loopback:
# connected with thumbnails, two destinations and takes already offloaded; the Offload
# menu; during a download; while the copies of a take are read back beside the next
# take's download; the error state.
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

# 1. Connected, with thumbnails and two destinations. An earlier offload put the second and
# third takes on both destinations (OFFLOADED) and the fourth on the first only (ON 1 OF 2).
start_station --rate-limit 40
settings "$station_addr" second
offload Balloon_Take02.cine MonoDrop_Take03.cine -- "$work/Offload" "$work/Shuttle"
offload Scope_Take04.cine -- "$work/Offload"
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

# 2. The Offload menu, its checksum choices open.
xdotool mousemove "${REELBAY_OFFLOAD_MENU_X:-88}" 9 click 1
sleep 0.5
xdotool mousemove "$((${REELBAY_OFFLOAD_MENU_X:-88} + 40))" 57
sleep 0.8
shot main-offload-menu
xdotool key Escape
sleep 0.2
xdotool key Escape
sleep 0.3

# 3. During a download: click "Select all" (all six), then Download (the window sits at the top left
# at its default size; there is no window manager).
xdotool mousemove 36 219 click 1
sleep 0.5
xdotool mousemove 944 712 click 1
sleep 2  # halfway through the first take, before its read-back
shot main-downloading
stop_app

# 4. While a take's copies are read back beside the next take's download: a station with
# two more, large takes (seventh and eighth in the list). Select all (the takes both
# destinations hold are skipped) and download. A take's copies are read back once its last
# byte is written, before either gets its final name, while the next take downloads: the
# shot waits until the eighth take is well under way and the seventh's part file (read
# back, not yet named) is still there.
cat >"$work/verify-station.conf" <<'CONF'
[station]
builtin-takes = yes
[take]
name = Finale
res = 1920 x 1080
firstfr = 0
lastfr = 1999
rate = 2000
exp = 400000
trigtime.secs = 1714062127
scene = balloon
[take]
name = Encore
res = 1920 x 1080
firstfr = 0
lastfr = 1999
rate = 2000
exp = 400000
trigtime.secs = 1714062427
scene = balloon
CONF
stop_station
start_station --config "$work/verify-station.conf"
settings "$station_addr" second
start_app
sleep "${REELBAY_SHOT_WAIT:-12}"
xdotool mousemove 36 219 click 1
sleep 0.5
xdotool mousemove 944 712 click 1
part_size() { find "$work/Offload" -name "*$1*.part" -printf '%s\n' 2>/dev/null | head -1; }
overlap=
for _ in $(seq 6000); do
    finale=$(part_size Finale)
    encore=$(part_size Encore)
    if [ -n "$finale" ] && [ -n "$encore" ] && [ "$encore" -gt 150000000 ]; then
        overlap=1
        break
    fi
    sleep 0.05
done
[ -n "$overlap" ] || { echo "the read-back beside the next download was not seen" >&2; cat "$work/app.log" >&2; exit 1; }
# The flush comes first; the shot waits until the read-back has read about 2 GB (the
# download's socket reads count too), while the seventh take is still being read back.
read_chars() { awk '/^rchar:/ { print $2 }' "/proc/$app_pid/io"; }
base=$(read_chars)
for _ in $(seq 1200); do
    [ $(($(read_chars) - base)) -gt 2000000000 ] && break
    [ -n "$(part_size Finale)" ] || break
    sleep 0.05
done
[ -n "$(part_size Finale)" ] || { echo "the read-back ended before the shot" >&2; exit 1; }
shot main-verifying
stop_app

# 5. The error state: no station at the stored address.
settings 127.0.0.254
start_app
sleep 9
shot main-error

# 6. The About window over the main window, from the application menu.
xdotool mousemove 30 9 click 1
sleep 0.5
xdotool mousemove 60 32 click 1
sleep 1
shot about
stop_app

#!/usr/bin/env bash
# Builds with ThreadSanitizer into build-tsan/ (or $REELBAY_TSAN_BUILD_DIR) and runs the
# tests whose code crosses threads: the camera lock shared by downloads, thumbnails, the
# player and catalogue refreshes, the stop flag raised from another thread, the decoder's
# row-job pool, and the simulated station's own threads (it is built with TSan too).
#
#   scripts/tsan.sh [EXTRA CMAKE ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELBAY_TSAN_BUILD_DIR:-$root/build-tsan}
"$root/scripts/setup.sh"

tests=(
    reliability_concurrency_test
    reliability_stop_test
    transfer_download_test
    image_player_test
    image_thumbnail_test
    image_decode_test
    station_data_port_test
)

cmake -S "$root" -B "$build" -G Ninja -DREELBAY_SANITIZE=thread "$@" >/dev/null
cmake --build "$build" --target "${tests[@]}" reelbay-station reelbay-cli -- -j"$(nproc)"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
status=0
for t in "${tests[@]}"; do
    bin=$(find "$build/tests" -type f -name "$t" -perm -u+x | head -n1)
    if [ -z "$bin" ]; then
        echo "tsan: $t was not built" >&2
        status=1
        continue
    fi
    echo "== tsan: $t"
    if ! "$bin" --gtest_brief=1; then
        echo "tsan: $t FAILED" >&2
        status=1
    fi
done
exit $status

#!/usr/bin/env bash
# Configures and builds into build/ (or $REELBAY_BUILD_DIR). Extra arguments go to cmake,
# for example: scripts/build.sh -DREELBAY_SANITIZE=address
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELBAY_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -- -j"$(nproc)"
if [ "$build" = "$root/build" ]; then
    ln -sf "$build/compile_commands.json" "$root/compile_commands.json" 2>/dev/null || true
fi

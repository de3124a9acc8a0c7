#!/usr/bin/env bash
# Builds the Debian package (reelbay_VERSION_ARCH.deb) into build-deb/: the application,
# reelbay-cli and the two helpers, installed under /usr. Install it with
#   sudo apt install ./build-deb/reelbay_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELBAY_DEB_BUILD_DIR:-$root/build-deb}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DREELBAY_TESTS=OFF >/dev/null
cmake --build "$build" -- -j"$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/reelbay_*.deb

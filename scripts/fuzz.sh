#!/usr/bin/env bash
# Builds every libFuzzer target in fuzz/ with clang (AddressSanitizer + UBSan, the core
# instrumented for coverage) into build-fuzz/ (or $REELBAY_FUZZ_BUILD_DIR) and runs each
# for SECONDS (default 10) on its seed corpus fuzz/corpus/<name without _fuzz>/.
# New inputs go to the build folder, never into the seed corpus; a crash leaves its input
# under <build>/fuzz-artifacts/ and makes the script exit non-zero.
#
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: scripts/fuzz.sh [SECONDS]   (whole seconds per target, default 10)" >&2
    exit 2
fi
build=${REELBAY_FUZZ_BUILD_DIR:-$root/build-fuzz}
"$root/scripts/setup.sh"

targets=()
for src in "$root"/fuzz/*_fuzz.cpp; do
    [ -e "$src" ] || continue
    targets+=("$(basename "$src" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz: no targets in fuzz/"
    exit 0
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DREELBAY_FUZZ=ON -DREELBAY_SANITIZE=address -DREELBAY_TESTS=OFF \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
    >/dev/null
cmake --build "$build" --target "${targets[@]}" -- -j"$(nproc)"

status=0
for target in "${targets[@]}"; do
    name=${target%_fuzz}
    seeds=$root/fuzz/corpus/$name
    work=$build/fuzz-corpus/$name
    artifacts=$build/fuzz-artifacts
    mkdir -p "$work" "$artifacts"
    corpora=("$work")
    if [ -d "$seeds" ]; then
        corpora+=("$seeds")
    else
        echo "fuzz: $target has no seed corpus ($seeds); starting empty"
    fi
    echo "fuzz: $target for ${seconds}s"
    if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" "${corpora[@]}"; then
        echo "fuzz: $target FAILED (inputs in $artifacts)" >&2
        status=1
    fi
done
exit $status

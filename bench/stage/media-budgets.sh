#!/usr/bin/env bash
# Media budgets of the running stage: memory growth and frame-loop stall of records that ask for
# much (see media_bench.cpp); prints a Markdown table. Builds a Release tree in build-rel/ (or
# the build folder given as $1) and runs on a virtual display (Xvfb) when there is no display.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-rel}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMRA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target lumra lumra_stage_module media_bench >/dev/null
scratch="$(mktemp -d /tmp/lumra-media-bench-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
bench=("$build/bench/stage/media_bench" "$PWD/$build/bin/lumra" "$scratch")
if [[ -z "${DISPLAY:-}" ]]; then
    xvfb-run -a -s "-screen 0 1024x768x24" "${bench[@]}"
else
    "${bench[@]}"
fi

#!/usr/bin/env bash
# Speed and load of the running stage: idle processor use, intake rate, client latency.
# Builds what it needs in build/ (or the build folder given as $1) and runs stage_bench, on a
# virtual display (Xvfb) when there is no display. Exits non-zero when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target lumra lumra_stage_module stage_bench >/dev/null
bench=("$build/bench/stage/stage_bench" "$PWD/$build/bin/lumra")
if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "${bench[@]}"
fi
exec "${bench[@]}"

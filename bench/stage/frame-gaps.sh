#!/usr/bin/env bash
# Painted-frame gaps while a large picture is read and saves are written, and a hung mount's
# hold and quit (see frame_gaps.cpp). Builds a Release tree in build-rel/ (or uses the build
# folder given as $1) and runs on a virtual display (Xvfb) when there is no display. The hung
# mount needs FUSE (fuse3, python3-fusepy) and is skipped without it.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-rel}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMRA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target lumra lumra_stage_module frame_gaps >/dev/null
scratch="$(mktemp -d /tmp/lumra-frame-gaps-XXXXXX)"
trap 'fusermount3 -uz "$scratch/mnt" 2>/dev/null || true; rm -rf "$scratch"' EXIT
bench=("$build/bench/stage/frame_gaps" "$PWD/$build/bin/lumra" "$scratch")
if [[ -e /dev/fuse ]] && /usr/bin/python3 -c "import fusepy" 2>/dev/null; then
    bench+=("$PWD/tests/support/hung_fs.py")
fi
if [[ -z "${DISPLAY:-}" ]]; then
    xvfb-run -a -s "-screen 0 1024x768x24" "${bench[@]}"
else
    "${bench[@]}"
fi

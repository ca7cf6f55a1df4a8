#!/usr/bin/env bash
# Configures (when new) and builds a release tree of only what the package holds: the
# executable, the stage module, the man page and the documents.
# Usage: release-build.sh <source folder> <build folder>
set -euo pipefail
src=$1
tree=$2
mkdir -p "$tree"
if [[ ! -f "$tree/CMakeCache.txt" ]]; then
    cmake -S "$src" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DLUMRA_RELEASE=ON \
        -DLUMRA_BUILD_TESTS=OFF -DLUMRA_BUILD_BENCH=OFF >"$tree/configure.log" 2>&1 ||
        { cat "$tree/configure.log" >&2; exit 1; }
fi
cmake --build "$tree" -j2 >"$tree/build.log" 2>&1 || { tail -50 "$tree/build.log" >&2; exit 1; }
echo "release tree built: $tree"

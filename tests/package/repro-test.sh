#!/usr/bin/env bash
# Two builds of the package from one commit must be the same bytes: the release tree the package
# test builds from the source folder, and a fresh one built later from a fresh clone of the same
# commit (another source folder, other file times) in another build folder (another path length
# too), both packaged with SOURCE_DATE_EPOCH unset so that the commit's time is what they agree
# on. Uncommitted changes of the source folder are carried over to the clone.
# Usage: repro-test.sh <source folder> <first release tree> <folder for the second tree>
set -euo pipefail
src=$1
first=$2
second=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset SOURCE_DATE_EPOCH

rm -rf "$second"
clone="$scratch/source"
git clone -q --shared --no-checkout "$src" "$clone"
git -C "$clone" checkout -q --detach "$(git -C "$src" rev-parse HEAD)"
git -C "$src" diff HEAD --binary >"$scratch/uncommitted.diff"
if [[ -s "$scratch/uncommitted.diff" ]]; then
    git -C "$clone" apply "$scratch/uncommitted.diff"
fi
started=$SECONDS
"$(dirname "$0")/release-build.sh" "$clone" "$second"
echo "second release tree built in $((SECONDS - started)) s"

for tree in "$first" "$second"; do
    name=$(basename "$tree")
    (cd "$tree" && cpack -G DEB -B "$scratch/$name" >"$scratch/$name.log" 2>&1) ||
        { cat "$scratch/$name.log" >&2; fail "cpack failed in $tree"; }
done
a=$(ls "$scratch/$(basename "$first")"/*.deb)
b=$(ls "$scratch/$(basename "$second")"/*.deb)
if ! cmp "$a" "$b"; then
    # Say where they differ: which member of the archive, which file of the data.
    for deb in "$a" "$b"; do
        mkdir -p "$deb.x/root" && (cd "$deb.x" && ar x "$deb") && dpkg-deb -x "$deb" "$deb.x/root"
    done
    for member in $(ls "$a.x"); do
        [[ -f "$a.x/$member" ]] && ! cmp -s "$a.x/$member" "$b.x/$member" && echo "differs: $member"
    done
    diff <(dpkg-deb -c "$a") <(dpkg-deb -c "$b") >&2 || true
    diff -r "$a.x/root" "$b.x/root" >&2 || true
    fail "two packages of one commit differ: $first and $second"
fi
echo "identical: $(sha256sum <"$a")"
rm -rf "$second"
echo "PASS"

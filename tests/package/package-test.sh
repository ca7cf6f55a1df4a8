#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root and runs lumra from there: the
# information options, the man page and completion files, and a stage started from the unpacked
# tree (which must find its module in the installed layout) that quits on a quit cue.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
stage_pid=
cleanup() {
    [[ -n "$stage_pid" ]] && kill -9 "$stage_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/out/*.deb)

depends=$(dpkg-deb -f "$deb" Depends)
for library in libsdl2-2.0-0 libsdl2-ttf-2.0-0 libsdl2-image-2.0-0; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
lumra="$root/usr/bin/lumra"
[[ -x "$lumra" ]] || fail "no usr/bin/lumra in the package"
[[ -f "$root/usr/share/man/man1/lumra.1" || -f "$root/usr/share/man/man1/lumra.1.gz" ]] ||
    fail "no man page"
[[ -f "$root/usr/share/bash-completion/completions/lumra" ]] || fail "no bash completion"

release=$("$lumra" -vv)
[[ "$release" == lumra-* ]] || fail "-vv printed '$release'"
echo "lumra -vv from the package: $release"

# The stage from the unpacked tree, on a free port, quit by a cue from the unpacked client.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$lumra" --start --bind "127.0.0.1:$port" 2>"$scratch/stage.log" >/dev/null &
stage_pid=$!
for _ in $(seq 1 200); do
    grep -q "Listening for commands on 127.0.0.1:$port" "$scratch/stage.log" && break
    kill -0 "$stage_pid" 2>/dev/null || { cat "$scratch/stage.log" >&2; fail "stage ended early"; }
    sleep 0.05
done
grep -q "Listening for commands" "$scratch/stage.log" || fail "stage never listened"
"$lumra" --bind "127.0.0.1:$port" quit
status=0
wait "$stage_pid" || status=$?
stage_pid=
[[ $status -eq 0 ]] || { cat "$scratch/stage.log" >&2; fail "stage ended with status $status"; }
echo "PASS"

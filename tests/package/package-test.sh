#!/usr/bin/env bash
# Builds the Debian package from a release tree, checks it with lintian (no errors, no warnings),
# unpacks it into a scratch root and runs lumra from there: the information options (the
# project's version and the commit's revision and time), the man page, completion and user unit
# files (the unit checked by systemd-analyze when it is installed), and
# a stage started from the unpacked tree (which must find its module in the installed layout)
# that quits on a quit cue.
# Usage: package-test.sh <release tree> <source folder> <project version>
set -euo pipefail
build=$1
src=$2
version=$3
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
[[ "$(basename "$deb")" == "lumra_${version}_amd64.deb" ]] || fail "package file $deb"

command -v lintian >/dev/null || fail "lintian is not installed (tools/install-deps --test)"
lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
    { cat "$scratch/lintian.log" >&2; fail "lintian found errors or warnings"; }
echo "lintian: no errors, no warnings"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libsdl2-2.0-0 libsdl2-ttf-2.0-0 libsdl2-image-2.0-0; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
lumra="$root/usr/bin/lumra"
[[ -x "$lumra" ]] || fail "no usr/bin/lumra in the package"
# The web console's module lies beside the stage module, which loads it from its own folder.
for module in lumra-stage.so lumra-console.so; do
    [[ -f "$root/usr/lib/$(gcc -print-multiarch)/lumra/$module" || -f "$root/usr/lib/lumra/$module" ]] ||
        fail "no $module in the package"
done
manpage=$(zcat "$root/usr/share/man/man1/lumra.1.gz") || fail "no compressed man page"
[[ "$manpage" == *'.TH LUMRA 1 "" "lumra '"$version"'"'* ]] || fail "man page title: $manpage"
[[ "$manpage" == *$'\n.SH SEE ALSO\n'* ]] || fail "man page cut short: $manpage"
[[ -f "$root/usr/share/doc/lumra/copyright" ]] || fail "no copyright file"
[[ -f "$root/usr/share/bash-completion/completions/lumra" ]] || fail "no bash completion"

# The user unit, where the user's service manager looks for it, accepted by systemd's own check
# when it is there. The check runs the user manager's unit loading without a session (its own
# runtime folder) and wants ExecStart's program to exist: it reads a copy that starts the
# unpacked lumra. Any word from it (an unknown key, say) fails the test.
unit="$root/usr/lib/systemd/user/lumra.service"
[[ -f "$unit" ]] || fail "no usr/lib/systemd/user/lumra.service in the package"
grep -qx 'ExecStart=/usr/bin/lumra --start' "$unit" || fail "the unit does not start /usr/bin/lumra"
if command -v systemd-analyze >/dev/null; then
    mkdir -p "$scratch/unit" "$scratch/runtime"
    sed "s|^ExecStart=/usr/bin/lumra |ExecStart=$lumra |" "$unit" >"$scratch/unit/lumra.service"
    verified=$(XDG_RUNTIME_DIR="$scratch/runtime" systemd-analyze --user --man=no verify \
        "$scratch/unit/lumra.service" 2>&1) || fail "systemd-analyze verify: $verified"
    [[ -z "$verified" ]] || fail "systemd-analyze verify: $verified"
    echo "systemd-analyze verify: the user unit is accepted"
fi

# The stamps name the project's version and the commit the package was built from.
[[ "$("$lumra" -v)" == "$version" ]] || fail "-v printed '$("$lumra" -v)', not $version"
revision=$(git -C "$src" rev-parse HEAD)
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct HEAD)}
date=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC')
about=$("$lumra" -a)
[[ "$about" == *"Build date.: $date"$'\n'* ]] || fail "-a lacks the date $date: $about"
[[ "$about" == *"Revision...: $revision"* ]] || fail "-a lacks the revision $revision: $about"
release=$("$lumra" -vv)
[[ "$release" == "lumra-linux-$version-${revision:0:7}" ]] || fail "-vv printed '$release'"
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

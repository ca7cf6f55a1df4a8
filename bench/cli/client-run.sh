#!/usr/bin/env bash
# How long one client run takes: `lumra -t Hello` sending its record to a listener that accepts
# and drains, and `lumra -v`, side by side with /bin/true in the same hyperfine run. The goals:
# the client run at most 1.3 times /bin/true, `lumra -v` at most 1.2 times.
#
#   bench/cli/client-run.sh [path of lumra [path of an earlier lumra]]   (default: build/bin/lumra)
#
# With a second executable both are timed in the same run, so that a change is measured against
# what it replaces under the same load.
#
# Needs hyperfine and python3. Exits 1 when the client links SDL.
set -euo pipefail
lumra=${1:-build/bin/lumra}
earlier=${2:-}
for executable in "$lumra" $earlier; do
    [ -x "$executable" ] || { echo "client-run: no executable at $executable" >&2; exit 1; }
    if ldd "$executable" | grep -i sdl; then
        echo "client-run: $executable links SDL; the client must not" >&2
        exit 1
    fi
done

work=$(mktemp -d)
listener=
cleanup() {
    [ -n "$listener" ] && kill "$listener" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The listener picks a free port itself and writes it down once it listens.
python3 -c '
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(512)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    connection, _ = server.accept()
    while connection.recv(65536):
        pass
    connection.close()
' "$work/port" &
listener=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")

# Fail early, with the client's own message, if the send does not work.
"$lumra" -t Hello --bind "127.0.0.1:$port"

commands=("$lumra -t Hello --bind 127.0.0.1:$port" "$lumra -v")
[ -n "$earlier" ] && commands+=("$earlier -t Hello --bind 127.0.0.1:$port" "$earlier -v")
hyperfine -N --warmup 50 --runs 500 --export-json "$work/times.json" /bin/true "${commands[@]}"

python3 - "$work/times.json" <<'PY'
import json, sys
true, *results = json.load(open(sys.argv[1]))["results"]
goals = [1.3, 1.2]
print("/bin/true %.3f ms (medians)" % (true["median"] * 1e3))
for index, result in enumerate(results):
    ratio = result["median"] / true["median"]
    print("%s: %.3f ms, %.2f times /bin/true (goal: at most %.1f)"
          % (result["command"], result["median"] * 1e3, ratio, goals[index % 2]))
PY

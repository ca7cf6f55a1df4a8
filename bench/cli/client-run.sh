#!/usr/bin/env bash
# How long one client run takes: `lumra -t Hello` sending its record to a listener that accepts
# and drains, side by side with /bin/true. The goal is no more than 3 times /bin/true.
#
#   bench/cli/client-run.sh [path of lumra]      (default: build/bin/lumra)
#
# Needs hyperfine and python3. Exits 1 when the client links SDL.
set -euo pipefail
lumra=${1:-build/bin/lumra}
[ -x "$lumra" ] || { echo "client-run: no executable at $lumra" >&2; exit 1; }

if ldd "$lumra" | grep -i sdl; then
    echo "client-run: $lumra links SDL; the client must not" >&2
    exit 1
fi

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

hyperfine -N --warmup 50 --runs 500 --export-json "$work/times.json" \
    "$lumra -t Hello --bind 127.0.0.1:$port" /bin/true

python3 - "$work/times.json" <<'PY'
import json, sys
client, true = json.load(open(sys.argv[1]))["results"]
ratio = client["mean"] / true["mean"]
print("client %.3f ms, /bin/true %.3f ms: %.2f times /bin/true (goal: at most 3)"
      % (client["mean"] * 1e3, true["mean"] * 1e3, ratio))
PY

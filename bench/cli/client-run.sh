#!/usr/bin/env bash
# How long one client run takes: `lumra -t Hello` sending its record to a listener that accepts
# and drains, and `lumra -v`, side by side with /bin/true in the same hyperfine run. The goals:
# the client run at most 1.3 times /bin/true, `lumra -v` at most 1.2 times (medians).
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
# Five rounds, each timing /bin/true beside the others: on a shared machine the load drifts within
# a run, so each round's ratios are taken against its own /bin/true, and their median is shown.
for round in 1 2 3 4 5; do
    hyperfine -N --warmup 20 --runs 100 --export-json "$work/round-$round.json" \
        /bin/true "${commands[@]}" >/dev/null
done

python3 - "$work" <<'PY'
import json, statistics, sys
rounds = [json.load(open("%s/round-%d.json" % (sys.argv[1], r)))["results"] for r in range(1, 6)]
goals = [1.3, 1.2]
trues = [r[0]["median"] * 1e3 for r in rounds]
print("/bin/true %.3f-%.3f ms (medians of 100 runs, 5 rounds)" % (min(trues), max(trues)))
for index in range(1, len(rounds[0])):
    ratios = sorted(r[index]["median"] / r[0]["median"] for r in rounds)
    times = [r[index]["median"] * 1e3 for r in rounds]
    print("%s: %.3f-%.3f ms; %.2f times /bin/true (rounds %.2f-%.2f; goal: at most %.1f)"
          % (rounds[0][index]["command"], min(times), max(times), statistics.median(ratios),
             ratios[0], ratios[-1], goals[(index - 1) % 2]))
PY

#!/usr/bin/env bash
# A short show to start from: drives a running stage through titles, fonts, colours, positions,
# a picture, lines, scattered copies, fade_out and pulse, removal by tag, clear, and a save.
#
#   tools/start &                  # or: lumra --start
#   examples/show.sh               # uses build/bin/lumra, else lumra from PATH
#   examples/show.sh /usr/bin/lumra localhost:9994 /tmp/show.png
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lumra=${1:-}
if [[ -z "$lumra" ]]; then
    if [[ -x "$here/../build/bin/lumra" ]]; then lumra="$here/../build/bin/lumra"; else lumra=lumra; fi
fi
bind=${2:-localhost:9994}
picture=${3:-$PWD/show.png}
cue() { "$lumra" --bind "$bind" "$@"; }
beat() { sleep "${BEAT:-1}"; }

cue -bgc 101828 clear
cue -t "Tonight" -f pricedown -fs 120 -fc ffcc00 -p center -y -120 --tag title
beat
cue -t "a show in four cues" -f FreeSerif -fs 36 -fc dddddd -p center -y 10 --tag title
cue -i "$here/sunset.png" -p bottom-right -x -20 -y -60 --tag picture
cue --points 40,420,520,420 -fc ffcc00 --tag rule
cue --points 40,426,360,426 -fc red --tag rule
beat
cue -t "*" -f FreeSans -fs 28 -fc ffffff -p random -m 11 --tag stars
cue -t "CUE 1: STORM" -f FreeMono -fs 30 -fc 66ccff -x 40 -y 360 --tag cue
beat
cue -t "lightning" -f FreeSans -fs 48 -fc ffffff -p center-x -y 470 -e pulse -d 3 -ds 40
cue -t "thunder fades" -f FreeSerif -fs 40 -fc ff8844 -x 40 -y 40 -e fade_out -d 1 -ds 5
beat
# save writes the last painted frame: what was sent a beat ago is in it.
cue -i "$picture" save
echo "saved $picture" >&2
cue --tag stars rm
beat
cue -bgc 000000 clear
cue -t "Fin" -f pricedown -fs 160 -fc red -p center

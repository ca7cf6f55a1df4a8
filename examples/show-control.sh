#!/usr/bin/env bash
# Drives a stage the way show-control software does: cues as text lines over TCP and as OSC
# messages over UDP, with the same words as the command line. Start the stage with both intakes:
#
#   LUMRA_TEXT_BIND=localhost:9995 LUMRA_OSC_BIND=localhost:9996 lumra --start
#
# then run this script. It needs nc (Debian's netcat-openbsd) and oscsend (liblo-tools).
# Usage: examples/show-control.sh [text host:port] [osc host port]
set -euo pipefail
text="${1:-localhost:9995}"
osc_host="${2:-localhost}"
osc_port="${3:-9996}"
beat="${BEAT:-1}"

# A button panel's generic TCP module sends one line per button; each line is answered with OK
# or ERR and the reason. One connection may carry any number of lines.
{
    printf '%s\r\n' "-bgc 000000 clear"
    printf '%s\r\n' "-t 'Act II' -f pricedown -fs 120 -fc ffcc00 -p center -y -80 --tag title"
    sleep "$beat"
    printf '%s\r\n' "-t 'The storm' -fs 48 -p center -y 60 -e fade_out -d 2 --tag title"
    sleep "$beat"
} | nc -q 1 "${text%:*}" "${text##*:}"

# A cue-list player sends OSC: the address /lumra and the words as string arguments, one type
# letter "s" per word (oscsend refuses a message with more letters than words and drops the words
# beyond the letters).
oscsend "$osc_host" "$osc_port" /lumra ssssss --points 0,300,799,300 -fc red --tag line
sleep "$beat"
oscsend "$osc_host" "$osc_port" /lumra sss --tag line rm
oscsend "$osc_host" "$osc_port" /lumra ssssssss -t "Curtain" -p center -e pulse -d 3

#!/bin/sh
# Writes the man page lumra.1 from the program's own text help page, so the two never disagree.
# Usage: make-manpage.sh <path of lumra> <output file>
set -eu
lumra=$1
out=$2

version=$("$lumra" -v)
# The help page ends with status 2 by design.
help=$("$lumra" --help || true)
[ -n "$help" ] || { echo "make-manpage: $lumra --help printed nothing" >&2; exit 1; }

{
    cat <<HEAD
.TH LUMRA 1 "" "lumra $version" "User Commands"
.SH NAME
lumra \- a stage for live visual cues, driven from scripts
.SH SYNOPSIS
.B lumra \-\-start
[\fIOPTIONS\fR]
.br
.B lumra
[\fIOPTIONS\fR] [\fICOMMAND\fR]
.SH DESCRIPTION
With \fB\-\-start\fR, lumra is the stage: it opens an 800\(mu600 window and listens on a TCP
address (default localhost:9994) for cues. Without it, lumra is the client: it turns its options
and an optional command word into one cue, sends it to the stage at the \fB\-\-bind\fR address
and ends.
HEAD
    # Keyword lists (effects, positions) are indented under the option that takes them.
    printf '%s\n' "$help" | awk '
        function escape(s) {
            gsub(/\\/, "\\e", s)
            gsub(/-/, "\\-", s)
            if (s ~ /^[.\x27]/) s = "\\&" s
            return s
        }
        function closeList() { if (inList) { print ".RE"; inList = 0 } }
        /^Usage:/ { next }
        /^(OPTIONS|COMMANDS)$/ { closeList(); print ".SH " $0; next }
        /^(EFFECTS|POSITIONS)$/ { closeList(); print ".RS"; print ".SS " $0; inList = 1; next }
        /^$/ { next }
        /^  / { sub(/^  /, ""); sub(/ \(default \)$/, ""); print escape($0); next }
        /^-/ { closeList() }
        { print ".TP"; print ".B " escape($0) }
    '
    cat <<TAIL
.SH EXIT STATUS
0 after an information option, a sent cue and a normal quit of the stage; 1 after a fatal error
(an unknown command word, a missing image, a failed send, an address that cannot be listened on,
an unreadable value or a missing display in the ENVIRONMENT);
2 after an option error or a help request, and when a running stage cannot go on.
.SH ENVIRONMENT
Read by the stage (\fB\-\-start\fR) when it starts. A value it cannot read or meet ends it
with status 1 and a text that names the variable and the value.
.TP
.B LUMRA_FULLSCREEN
\fB1\fR or \fBtrue\fR: start full screen, at the display's own resolution, with no mouse
cursor over the stage. \fB0\fR, \fBfalse\fR, empty or unset: the 800\(mu600 window. F11
switches between the two at any time. The cues are laid out on an 800\(mu600 canvas whatever
the display's size; it is scaled as large as fits, its aspect ratio kept, on black bars, and
\fBsave\fR writes the canvas at 800\(mu600.
.TP
.B LUMRA_DISPLAY
The index of the display the stage opens on, full screen or not, as SDL counts them: 0 is the
first, at most 255. Unset or empty: wherever the window manager puts the window. An index past
the last display is refused before the window opens.
.SH EXAMPLES
.nf
lumra \-\-start
lumra \-t "Act II" \-p center \-fs 64 \-fc ffcc00
lumra \-i poster.png \-p center \-e fade_out \-d 3
lumra \-\-points 10,300,790,300 \-fc red
lumra \-bgc 000000 clear
lumra \-i /tmp/stage.png save
lumra quit
LUMRA_FULLSCREEN=1 LUMRA_DISPLAY=1 lumra \-\-start
.fi
.SH SEE ALSO
The README of the lumra project.
TAIL
} > "$out"

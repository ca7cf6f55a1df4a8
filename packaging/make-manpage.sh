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
and ends. \fB\-\-html\-help\fR prints the help page as an HTML template fragment.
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
an unreadable value or a missing display in the ENVIRONMENT, a window that the window manager
does not show within 10 seconds);
2 after an option error or a help request, and when a running stage cannot go on.
A stage ended by a signal is reported as shells report it, 128 plus the signal's number: 130
after Ctrl+C (SIGINT), 143 after \fBkill\fR (SIGTERM), 137 after \fBkill \-9\fR.
.SH LIMITS
What a peer or a record asks beyond these is refused with one log line that says what and
why, and the stage goes on.
.TP
.B Intake
a record 1 MiB, length prefixes included; unfinished records together 64 MiB;
1024 connections open at once, fewer when the descriptor limit leaves less (64 descriptors stay
free), the oldest unfinished connection closed to make room; 5 s without progress and 30 s
from a record's first byte; 10000 records or 64 MiB waiting for the frame loop (the stage then
stops reading); a text line 64 KiB (longer: the connection is closed unanswered) and 256 words;
a datagram 65535 bytes. A word cue whose look at its files goes on for 500 ms is answered with
an error and passed. While 256 word cues are being parsed the word intakes stop reading,
refusing nothing: text peers wait in their sockets and datagrams in the OSC socket's receive
buffer, asked to be 4 MiB (what overflows it the kernel drops); 64 web console cues waiting
for their answer (beyond: 503 with \fBRetry\-After\fR).
.TP
.B Log
a path or an OSC address from outside 512 bytes in a log line, then its whole length; the
messages of one datagram to other addresses than \fB/lumra\fR one line, with their count and
the first address.
.TP
.B Media
a text 4096 bytes; a font size above 1024 or below \-1024 pixels; a rendered text 8 megapixels; a picture
64 megapixels or a picture file 128 MiB; a font file 64 MiB; 128 fonts kept open, fewer when
the font files held pass 128 MiB.
.TP
.B Web console
1024 connections, 256 from one address; request line and headers 16 KiB; a cue 64 KiB; 5 s
idle and 10 s for a whole request; 16 readers of the stream; 64 waiting viewers (requests for a
newer view and stream readers together), 16 from one address, beyond which 503 with the
connection closed; an IPv6 peer counts by its /64 against each per-address limit; 10 wrong
passcodes a minute from one address, beyond which 429 for the rest of the minute.
.TP
.B Show
a show file 1 MiB (larger: refused at start, or the list kept when it changes); 4096 cues
(the cues after them are left out); 64 presses of the window's show keys waiting.
.TP
.B Files
pictures and font files are read on 2 threads of lower priority from the moment a record
arrives (10 threads at most with those left on a file system that does not answer); a record
whose files are still being read holds the records after it until its read has gone on for 2 s
(longer only while it waits for a busy reading thread or its picture is decoded), and is then
dropped with one log line when its read ends; 256 MB of
pictures decoded and font files read ahead of their turn, and 16 megapixels kept ready for
pictures shown again; 16 saves waiting to be written; 1 MiB of log lines and messages not yet
written, past which the stage stops taking records until the reader reads again (at 64 MiB,
lines nothing else bounds are left out and counted).
A quit closes the window and every listener within 2 s: its parts stop in the reverse order of
their start within one budget of 1.5 s (the saves before it written among them), whatever a file
system does; what the log still holds gets 0.5 s.
.TP
.B Journal
with \fBLUMRA_STATE_DIR\fR: the view at most 100 records; an entry at most 1040 KiB; the file
written fresh after 8 MiB or 10000 records; 4096 records waiting for the journal's thread (past
them the whole view is handed over at the next frame); pictures read again for at most 600 ms
before the first frame.
.TP
.B Service manager
\fBNOTIFY_SOCKET\fR 107 bytes; \fBWATCHDOG_USEC\fR from 1 to 86400000000 (a day); the
status sent once a second at most.
.TP
.B Broker
a message 65536 bytes; a packet from the broker 1 MiB (larger ones the broker does not send);
a response topic 512 bytes; correlation data 256 bytes; 16 messages read and not yet taken by
the intake and 16 in its hands, past which the stage reads nothing more from the broker (it holds
the rest); 16 QoS 1 messages in flight; a 5 s keep-alive; the session kept 24 hours; the state
published every 0.2 s at most; \fBLUMRA_NAME\fR 64 bytes; a password file 4096 bytes; 64 stages
named by one show cue; a time to show 5000 ms ahead; 256 GOs' cues waiting for the broker; a
stage's state from the broker 4096 bytes; 256 stages listed.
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
.TP
.B LUMRA_TEXT_BIND
A \fIhost\fB:\fIport\fR (read as \fB\-\-bind\fR reads it: \fB:\fIport\fR is every local
address) on which the stage also takes cues as text lines over TCP. Each line, ended by LF,
CRLF or CR, holds the words one would type after \fBlumra\fR, quoted as a shell quotes them
(nothing is expanded), and is answered on the same connection with \fBOK\fR or
\fBERR\fR and the client's own error text. A connection may carry many lines. One that speaks
HTTP is closed unanswered. Unset or empty: off.
.TP
.B LUMRA_OSC_BIND
A \fIhost\fB:\fIport\fR on which the stage also takes cues as OSC messages over UDP: a message to
\fB/lumra\fR whose arguments are the words (strings; integers and floats as their decimal
text) is one cue; a bundle's messages are taken in order. The socket's receive buffer is
raised to 4 MiB (as root; otherwise as far as \fBnet.core.rmem_max\fR lets it) so that
datagrams can wait there while the stage is busy. Unset or empty: off. For this
variable, \fBLUMRA_TEXT_BIND\fR and \fBLUMRA_HTTP_BIND\fR, an address that cannot be listened
on ends the stage before its window opens.
.TP
.B LUMRA_HTTP_BIND
A \fIhost\fB:\fIport\fR (read as \fB\-\-bind\fR reads it) on which the stage serves a web
console over HTTP/1.1: a page with a live view of the canvas, a cue line taking the words of a
text line (answered \fBOK\fR or \fBERR\fR as a text line is), a history and buttons for
\fBclear\fR, \fBhide\fR and \fBsave\fR; also \fB/view.jpg\fR, \fB/view.mjpeg\fR and
\fBPOST /cue\fR, answered once the cue's words are parsed, or at once with 503 and
\fBRetry\-After: 1\fR while 64 cues wait for their answer. A cue needs the header \fBX\-Lumra\-Token\fR with the token the page holds,
new for each stage process; a request naming a host other than this machine's names and
addresses is refused, and so is, with 403, one a browser marks as made by another site's page
(\fBSec\-Fetch\-Site\fR). Every answer carries \fBCross\-Origin\-Resource\-Policy: same\-origin\fR.
The console is a module of its own, loaded only when this is set. Unset or empty: off.
.TP
.B LUMRA_HTTP_PASSCODE
A passcode, at most 256 bytes, that every web console request must carry as HTTP Basic
authentication with any user name (\fBcurl \-u :\fIpasscode\fR); without it the answer is 401
with \fBWWW\-Authenticate: Basic realm="lumra"\fR and nothing else. After 10 wrong ones within
a minute from one address, that address is answered 429 for the rest of the minute, with one
log line. It is never logged, but crosses the network as plain HTTP: keep the console on the
show network. Unset or empty: no passcode.
.TP
.B LUMRA_ALLOW
Who may send cues: a comma-separated list of IPv4 and IPv6 addresses and prefixes (for example
\fB127.0.0.1, 192.168.10.0/24, ::1, fd00::/8\fR; blanks around the items allowed). When set,
every intake (records, text lines, OSC, the web console) takes connections and datagrams only
from those; an IPv4 peer seen through IPv6 matches the IPv4 entries. Other peers are closed, or their
datagrams dropped, before anything is read, and logged once a minute per address. A value
that is not such a list stops the stage at start with status 1 and a text that names the
variable and the value. Unset or empty: everyone. OSC source addresses can be forged on an
open network: keep show control on a closed one.
.TP
.B LUMRA_SHOW
A show file: one cue per line in the words of a text line, the comment that ends a line naming
the cue; blank and comment-only lines are not cues. Relative picture and font paths are taken
from the file's folder. One cue is on standby, the first at start; in the stage's window Space,
Right arrow and Page Down are GO (carry out the standby cue, put the next on standby), Left
arrow and Page Up put the cue before on standby. GO at the end answers "ERR the show has
ended"; GO on a line that does not parse answers its error and moves on. The file is read again
whenever it changes on disk; standby stays on the cue of the same name, else at the same place.
A file that cannot be read at start ends the stage with status 1. Unset or empty: no show.
.TP
.B LUMRA_MEDIA_DIRS
Folders, separated by colons, from beneath which the stage reads pictures and font files; the
compiled-in fonts stay. A path is taken only when it names something beneath one of them (by the
folder's name as given or with its links resolved) and leads nowhere else on the way: no
\fB..\fR and no link may lead out, and a link is followed only when it is relative. Any other
path is refused with one text, "outside the folders of LUMRA_MEDIA_DIRS:", and the path, in the
log and in \fBERR\fR answers alike, whether or not anything is there. Unset or empty: any path.
Set or not, a picture, font or save path holding a NUL byte is refused where it comes in, with
"a path may not hold a NUL byte:" and the path quoted; without \fBopenat2\fR the stage opens
files by a walk of its own that follows no link.
The folders are opened when the stage starts; a folder that cannot be opened, or an empty name
between colons, ends it.
.TP
.B LUMRA_SAVE_DIR
A folder beneath which \fBsave\fR writes, its path resolved as for \fBLUMRA_MEDIA_DIRS\fR;
any other path fails with "Saving \fIpath\fR failed: outside the folder of LUMRA_SAVE_DIR".
Unset or empty: wherever the user running the stage may write. Either way a save opens the
target's folder once, checks there that an existing file is a PNG, writes a new file beside it
and renames it into place, all in that open folder; a replaced PNG keeps its permission bits.
.TP
.B LUMRA_STATE_DIR
A folder (made when missing) in which the stage keeps \fBview.journal\fR, a journal of what is
on its canvas: the background, the status bar, every text, picture and line with its tag, its
place (random copies where they were drawn) and its effect's start, and the show's standby cue.
A new start shows that view on its first frame instead of the splash, pictures read again from
their paths (one log line for each that is gone), effects as far on as the clock says, standby
where it was when \fBLUMRA_SHOW\fR names the same file. Entries carry their length and a CRC-32;
a journal cut short or damaged is read up to its first bad entry (a damaged one is kept aside as
\fBview.journal.damaged\fR), and the stage starts whatever it holds. A folder or file that
cannot be written is said in one log line, and the show goes on. Unset or empty: no journal.
.TP
.B LUMRA_MQTT
An MQTT 5 broker the stage joins, \fBmqtt://\fIhost\fB:\fIport\fR (1883 when left out) or
\fBmqtts://\fIhost\fB:\fIport\fR (TLS, 8883 when left out), with a persistent session: it
takes cues on \fBlumra/\fIname\fB/cue\fR and \fBlumra/all/cue\fR (QoS 1), each message the
words of one text line, through the same intake and budgets as a text line, answered
\fBOK\fR or \fBERR\fR on the sender's MQTT 5 response topic with its correlation data; and
keeps \fBlumra/\fIname\fB/state\fR retained, JSON with \fB"online":true\fR, its show, standby,
last GO and canvas size, its last will \fB{"online":false}\fR. A broker that cannot be reached
is tried again, every 2 s at most, with one log line. Unset or empty: off, no thread and no
socket.
.TP
.B LUMRA_NAME
The stage's name on the broker: 1 to 64 letters, digits, \fB\-\fR and \fB_\fR. Unset or empty:
the host name up to its first dot.
.TP
.B LUMRA_MQTT_CAFILE
The PEM file of the authority that signed the broker's certificate; needed with
\fBmqtts://\fR.
.TP
.B LUMRA_MQTT_USER
The user name the stage joins the broker as. Unset or empty: anonymous.
.TP
.B LUMRA_MQTT_PASSWORD_FILE
A file whose first line is that user's password, at most 4096 bytes; never logged.
.TP
.B LUMRA_SYNC_LEAD_MS
How far ahead of a GO the stages of a show are told to show its cue, from 0 to 5000
milliseconds (default 100). A show cue whose first word is \fB@\fIname\fR,
\fB@\fIname\fB,\fIname\fR... or \fB@all\fR, or that continues with indented \fB@\fR lines,
sends those words to those stages at its GO, through the broker, with the user property
\fBat\fR (milliseconds since the epoch): each stage shows them on its first frame at or after
that \fBCLOCK_REALTIME\fR time, at once (and said once in the log) when it has passed. A time
more than 5000 ms ahead is refused.
.TP
.B NOTIFY_SOCKET
Set by the service manager (systemd, for a unit of \fBType=notify\fR such as the package's
user unit \fBlumra.service\fR), not by hand: the AF_UNIX datagram socket, a path or an
abstract name from \fB@\fR, to which the stage sends \fBREADY=1\fR once its first frame is on
screen, \fBSTATUS=Showing\fR \fIN\fR \fBobjects\fR when the count changes and
\fBSTOPPING=1\fR as it begins to end. A datagram the manager cannot take at once is dropped,
never waited for. Unset or empty: nothing is sent.
.TP
.B WATCHDOG_USEC
Set by the service manager with \fBNOTIFY_SOCKET\fR: the stage sends \fBWATCHDOG=1\fR every
half of this many microseconds, right after the frame loop presents a frame (an idle stage
paints one when a ping is due), so a frame loop that no longer paints sends none. Unset or
empty: no pings.
.TP
.B WATCHDOG_PID
The pings are sent only when this names the stage's own process. Unset or empty: they are sent.
.PP
For these three a value that cannot be used is refused with one log line, and the stage goes on
without it.
.PP
Cues from text lines, OSC and the web console go through the same queue, in the order they arrive, as records
from the client; image and font paths are made absolute against the stage's working directory,
and the words that only make sense for a process (\fB\-s\fR, \fB\-\-bind\fR, \fB\-q\fR, help
and the information options) are refused. A stage listening beyond this machine says so in its
log.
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
LUMRA_TEXT_BIND=localhost:9995 LUMRA_OSC_BIND=localhost:9996 lumra \-\-start
LUMRA_HTTP_BIND=:8080 lumra \-\-start
printf '%s\\en' "\-t 'Act II' \-p center" | nc \-q 1 localhost 9995
oscsend localhost 9996 /lumra ss \-t Hello
.fi
.SH SEE ALSO
The README of the lumra project.
TAIL
} > "$out"

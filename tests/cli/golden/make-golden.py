#!/usr/bin/env python3
"""Writes the golden help pages and about text that the e2e tests compare lumra's output with.

The page is written here from the list of help elements as documented (flags, summaries,
defaults and section texts), with the documented rules for both forms, NOT from lumra's output:
a change to the program's help must be made here too, and the diff of the golden files read
before it is committed.

    tests/cli/golden/make-golden.py        # rewrites help.txt, help.html and about.txt
"""
import os

RELEASE_NAME = "lumra-linux-unreleased-d045e64"
CREDITS = ('<p class="indent">\nCredits: '
           '<a href="https://www.gnu.org/software/freefont/">GNU FreeFont</a>, '
           '<a href="https://www.fontspace.com/pricedown-font-f6134">pricedown</a></p>')
USAGE = "Usage: lumra [OPTIONS] [COMMAND]\n\n"


def section(text, html):
    return ("section", text, html)


def entry(flags, summary, default):
    return ("entry", flags, summary, default)


K = ""  # keywords and -h show the empty text

ELEMENTS = [
    section(USAGE, "<h2><code>%s</code></h2>\n" % USAGE),
    section("OPTIONS", "<h3>OPTIONS</h3>"),
    entry("-a, --about", "Show about information and exit", False),
    entry("-bgc, --background-color", "Background color", "222222"),
    entry("--bind", "Listen for commands or destination", "localhost:9994"),
    entry("--changelog", "Show changelog and exit", False),
    entry("-d, --delay", "Delay in seconds before effect starts", 2),
    entry("-ds, --dim-speed", "Speed of pulse and fade_out effects, 1..255", 3),
    entry("-e EFFECT", "Effect for eg. image, text or command", "none"),
    section("EFFECTS", '<div class="indent"><dl>'),
    entry("none", "No effect, just present text or image", K),
    entry("fade_out", 'Fades out image [-i path] with the given label [-l "label"]', K),
    entry("pulse", "Text or image pulsates, -d flag says for how long it should pulse before vanishing", K),
    section("", "</dl></div>"),
    entry("-f, --font", "Path to font or [FreeMono|FreeSans|FreeSerif|pricedown]", "FreeMono"),
    section("", CREDITS),
    entry("-fc, --font-color", "Font color", "ffffff"),
    entry("-fs, --font-size", "Font size in pixels", 30),
    entry("-h, --help", "Show this help and exit", K),
    entry("-i, --image", "Path to image", K),
    entry("-m, --multiply", "Multiply, useful with random positioning to scatter text or images", 0),
    entry("-p, --position POSITION", "How to place the media on the screen, if not given then -x, -y is used.", K),
    section("POSITIONS", '<div class="indent"><dl>'),
    entry("center", "When centering -x, -y are relative to the center", K),
    entry("center-x", "Use -y to set the y-axis", K),
    entry("center-y", "Use -x to set the x-axis", K),
    entry("random", "Somewhere within the viewport", K),
    entry("right", "Aligned to the right edge of the window.\n  Use -y for the y-axis and -x for adjusting the right alignment,\n  eg. -x -10 for 10 pixels from the right border.", K),
    entry("bottom", "Aligned to the bottom edge of the window.\n  Use -x for the x-axis and -y for adjusting the bottom alignment.", K),
    entry("bottom-right", "Aligned to bottom right corner of window.", K),
    section("", "</dl></div>"),
    entry("--points", 'x,y points for drawing lines "x1,y1,x2,y2"', K),
    entry("-q, --quiet", "No logging", False),
    entry("-s, --start", "Start the show, use with --bind", False),
    entry("-t, --text", "Text to render", K),
    entry("--tag", "Tag the event", K),
    entry("-v, --version", "Show version and exit", False),
    entry("-vv", "Show release name and version and exit", False),
    entry("-x", "X position, if position=center[-x|-y] x,y are relative to center", 0),
    entry("-y", "Y position", 0),
    section("COMMANDS", "<h3>COMMANDS</h3><dl>"),
    entry("clear", "Removes all objects from the display", K),
    entry("hide", "Hides the status bar", K),
    entry("quit", "Quits the application", K),
    entry("save", "Use with -i to save a png of the current view", K),
    entry("rm", "Remove a tagged object, use with --tag", K),
    section("", "</dl>"),
]
assert len(ELEMENTS) == 47


def value(default):
    if isinstance(default, bool):
        return "true" if default else "false"
    return str(default)


def not_empty(default):
    if isinstance(default, bool):
        return default
    if isinstance(default, str):
        return default != ""
    return True


def anchor(flags):
    return flags.replace("-", "").replace(",", "_").replace(" ", "")


def text_form(element):
    if element[0] == "section":
        return element[1]
    _, flags, summary, default = element
    return "%s\n  %s (default %s)\n" % (flags, summary, value(default))


def html_form(element):
    if element[0] == "section":
        return element[2]
    _, flags, summary, default = element
    name = anchor(flags)
    shown = "(default %s)" % value(default) if not_empty(default) else ""
    return '<dt><a name="%s" href="#%s">%s</a></dt>\n<dd>%s %s</dd>' % (name, name, flags, summary, shown)


def text_page():
    return "\n".join(text_form(e) for e in ELEMENTS)


def html_page():
    header = '\n{{define "title"}}Usage %s{{end}}\n{{define "body"}}\n' % RELEASE_NAME
    return header + "".join(html_form(e) + "\n" for e in ELEMENTS) + "{{end}}"


def about():
    return ("Written by Ormlund\n\nThis binary was build for the public.\n\n"
            "Version....: unreleased\nBuild date.: 2017-12-29 08:53:01 UTC\nPlattform..: linux\n"
            "Revision...: d045e64b7c2a91f3e8d6c5b4a3f2e1d0c9b8a7f6\n\n")


here = os.path.dirname(os.path.abspath(__file__))
for name, content in [("help.txt", text_page()), ("help.html", html_page()), ("about.txt", about())]:
    with open(os.path.join(here, name), "w", newline="") as out:
        out.write(content)

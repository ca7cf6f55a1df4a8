#!/usr/bin/env python3
"""The README and the man page agree: the same options, the same variables, the same exit
statuses and the same limits; and the man page's examples read as shell lines, literally.

Usage: pages_test.py <lumra> <packaging/make-manpage.sh> <README.md>
"""
import os
import re
import subprocess
import sys
import tempfile

lumra, makeManpage, readmePath = sys.argv[1:4]
failures = []


def fail(text):
    failures.append(text)


def render(path):
    environment = dict(os.environ, MANWIDTH="250", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    shown = subprocess.run(["man", "--nh", "--nj", "-l", path], capture_output=True, text=True,
                           env=environment, check=True).stdout
    return re.sub(r".\x08", "", shown)  # overstrikes, when a pager is not there to take them


def section(text, name):
    """The lines of a rendered man page section, without their indentation."""
    found = re.search(r"^" + name + r"\n(.*?)(?=^[A-Z][A-Z ]+\n|\Z)", text, re.M | re.S)
    if not found:
        fail(f"the man page has no {name} section")
        return []
    return [line.strip() for line in found.group(1).splitlines() if line.strip()]


with tempfile.TemporaryDirectory() as folder:
    manSource = os.path.join(folder, "lumra.1")
    subprocess.run(["sh", makeManpage, lumra, manSource], check=True)
    man = render(manSource)
readme = open(readmePath, encoding="utf-8").read()
# "1,024" in prose is 1024 in the man page; lines are joined.
readmeNumbers = " ".join(re.sub(r"(?<=\d),(?=\d{3}\b)", "", readme).split())

# Options: every one the man page names (its OPTIONS are the help page's) is in the README's
# table of options, and back.
help = subprocess.run([lumra, "--help"], capture_output=True, text=True).stdout
helpOptions = set(re.findall(r"(?m)(?:^|, )(--?[a-z][a-z-]*)", "\n".join(
    line for line in help.splitlines() if line.startswith("-"))))
helpOptions |= set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", " ".join(section(man, "DESCRIPTION"))))
table = readme[readme.index("| Option | Default | Meaning |"):]
table = table[:table.index("\n\n")]
readmeOptions = set(re.findall(r"`(--?[a-z][a-z-]*)", table))
for option in sorted(helpOptions - readmeOptions):
    fail(f"option {option} is in the man page (the help page) but not in the README's table")
for option in sorted(readmeOptions - helpOptions):
    fail(f"option {option} is in the README's table but not in the man page")

# Variables the stage reads: the man page's ENVIRONMENT, the README's run-time ones (set in
# front of a command, or in a table or list of their own; build variables are -D... ones).
manVariables = set(re.findall(r"^(LUMRA_[A-Z_]+)$", "\n".join(section(man, "ENVIRONMENT")), re.M))
readmeVariables = set(re.findall(r"(?<!-D)\b(LUMRA_[A-Z_]+)=\S", readme))
readmeVariables |= set(re.findall(r"^(?:\| |- )`(LUMRA_[A-Z_]+)`", readme, re.M))
if not manVariables:
    fail("no variables found in the man page's ENVIRONMENT")
for variable in sorted(manVariables ^ readmeVariables):
    where = "man page" if variable in manVariables else "README"
    fail(f"variable {variable} is documented in the {where} only")

# Exit statuses: every status the man page names, the README names in its paragraph.
# A status is a number that says when it comes: "0 after ...", "1 on ...", "128 plus ...".
statusPattern = r"\b(\d+)\s+(?:after|on|plus)\b"
manStatuses = set(re.findall(statusPattern, " ".join(section(man, "EXIT STATUS"))))
paragraph = re.search(r"^Exit statuses:.*?(?=\n\n)", readme, re.M | re.S)
readmeStatuses = set(re.findall(statusPattern, paragraph.group(0))) if paragraph else set()
if len(manStatuses) < 6:
    fail(f"the man page's EXIT STATUS names only {sorted(manStatuses)}")
for status in sorted(manStatuses - readmeStatuses, key=int):
    fail(f"exit status {status} is in the man page but not in the README's exit statuses")
for status in sorted(readmeStatuses - manStatuses, key=int):
    fail(f"exit status {status} is in the README but not in the man page")

# Limits: each figure of the man page, with its unit, is in the README.
limits = " ".join(section(man, "LIMITS"))
units = r"(MiB|KiB|s|bytes|words|megapixels|pixels|fonts|connections|records|descriptors)"
pairs = re.findall(r"(?:\\u00b1|±)?\b(\d+) " + units + r"\b", limits)
if len(pairs) < 10:
    fail(f"the man page's LIMITS holds only {len(pairs)} figures")
for number, unit in pairs:
    stem = unit if unit == "s" else unit.rstrip("s")
    after = r"(?<![\d,.])" + number + r"\b.{0,40}?\b" + stem
    before = r"\b" + stem + r".{0,40}?(?<![\d,.])" + number + r"\b"
    if not re.search(after, readmeNumbers) and not re.search(before, readmeNumbers):
        fail(f"the limit {number} {unit} of the man page is not in the README")

# Examples: each line is a complete shell line, printed as it is to be typed.
examples = section(man, "EXAMPLES")
if len(examples) < 5:
    fail("the man page's EXAMPLES holds fewer than five lines")
for line in examples:
    checked = subprocess.run(["bash", "-n", "-c", line], capture_output=True, text=True)
    if checked.returncode != 0:
        fail(f"example {line!r} is not a shell line: {checked.stderr.strip()}")
    if "\u2010" in line or "\u2212" in line:
        fail(f"example {line!r} has a typographic dash")
printf = [line for line in examples if line.startswith("printf ")]
if printf != ["printf '%s\\n' \"-t 'Act II' -p center\" | nc -q 1 localhost 9995"]:
    fail(f"the text-line example reads {printf}")

for text in failures:
    print("FAIL:", text)
sys.exit(1 if failures else 0)

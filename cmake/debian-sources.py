#!/usr/bin/env python3
"""Prints the source entries (deb-src) that match this machine's Debian
archive entries, as a deb822 .sources file, for `apt-get source`:

  debian-sources.py CODENAME [APT_DIR]

Only entries of this release's own suites (CODENAME, CODENAME-updates,
CODENAME-security) with the component main are taken, from
APT_DIR/sources.list and APT_DIR/sources.list.d/*.list and *.sources
(APT_DIR is /etc/apt by default); their URIs and keys are kept. Other
repositories are left out: most carry no sources, and apt would fail on them.
Prints nothing when there is no such entry.
"""

import re
import sys
from pathlib import Path


def one_line_entries(text):
    """(types, uris, suites, components, signed_by) of each one-line entry."""
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        options = {}
        match = re.match(r"^(\S+)\s+\[([^\]]*)\]\s+(.*)$", line)
        if match:
            kind, raw_options, rest = match.groups()
            for option in raw_options.split():
                key, _, value = option.partition("=")
                options[key] = value
        else:
            kind, _, rest = line.partition(" ")
        fields = rest.split()
        if len(fields) < 3:
            continue
        yield [kind], [fields[0]], [fields[1]], fields[2:], options.get("signed-by", "")


def deb822_entries(text):
    for stanza in re.split(r"\n\s*\n", text):
        fields = {}
        key = None
        for line in stanza.splitlines():
            if line.startswith("#"):
                continue
            if line[:1].isspace() and key:
                fields[key] += "\n" + line.strip()
                continue
            key, sep, value = line.partition(":")
            if not sep:
                key = None
                continue
            key = key.strip().lower()
            fields[key] = value.strip()
        if fields.get("enabled", "yes").lower() == "no":
            continue
        if "types" not in fields or "uris" not in fields:
            continue
        yield (fields["types"].split(), fields["uris"].split(), fields.get("suites", "").split(),
               fields.get("components", "").split(), fields.get("signed-by", ""))


def main():
    codename = sys.argv[1]
    apt = Path(sys.argv[2] if len(sys.argv) > 2 else "/etc/apt")
    wanted_suites = {codename, codename + "-updates", codename + "-security"}
    entries = []
    files = [apt / "sources.list"] + sorted((apt / "sources.list.d").glob("*.list"))
    for path in files:
        if path.is_file():
            entries += one_line_entries(path.read_text(errors="replace"))
    for path in sorted((apt / "sources.list.d").glob("*.sources")):
        entries += deb822_entries(path.read_text(errors="replace"))

    stanzas = []
    for types, uris, suites, components, signed_by in entries:
        suites = [s for s in suites if s in wanted_suites]
        if "deb" not in types or not suites or "main" not in components:
            continue
        stanza = ["Types: deb-src", "URIs: " + " ".join(uris), "Suites: " + " ".join(suites),
                  "Components: main"]
        if signed_by:
            # A key written into the entry itself spans several lines.
            lines = signed_by.split("\n")
            stanza.append("Signed-By: " + lines[0])
            stanza += [" " + (line if line else ".") for line in lines[1:]]
        text = "\n".join(stanza)
        if text not in stanzas:
            stanzas.append(text)
    if stanzas:
        print("# The source entries of the Debian archive, for apt-get source (added by ./dev).")
        print("\n\n".join(stanzas))


if __name__ == "__main__":
    main()

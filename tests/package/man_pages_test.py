#!/usr/bin/env python3
"""Each console program's manual page against its --help: the options of the
usage line, the option texts (and the word an option takes, as in
"--size N", written `.BI \-\-size " N"` in the page) and the exit codes with
their texts must be the same in both. The page is written once by hand; this
keeps it honest.

  man_pages_test.py PROGRAM MAN_PAGE

A build whose programs run under an emulator names it in TEXTURE_EMULATOR.
"""

import os
import re
import subprocess
import sys


def words(text: str) -> str:
    return " ".join(text.split())


def help_facts(help_text: str):
    # The usage: the lines up to the first blank one.
    usage = help_text.split("\n\n")[0]
    options = set(re.findall(r"--[a-z][a-z-]*|--(?=[\s\]])", usage))
    texts, codes = {}, {}
    section = None
    current = None
    for line in help_text.splitlines():
        if line in ("Options:", "Exit codes:"):
            section = line
            continue
        if not line.strip():
            section = None
            continue
        m = re.match(r"^  (--[a-z-]*|\d)(?: ([A-Z,-]+))?\s+(.*)$", line)
        if section and m:
            current = (texts if section == "Options:" else codes), m.group(1)
            current[0][current[1]] = ((m.group(2) or "") + "|" if section == "Options:" else "") + m.group(3)
        elif section and current:
            current[0][current[1]] += " " + line.strip()
    return options, {k: words(v) for k, v in texts.items()}, {k: words(v) for k, v in codes.items()}


def page_facts(page: str):
    """Options and exit codes from the page's .TP entries, with their texts."""
    sections = re.split(r"^\.SH ", page, flags=re.M)
    found = {}
    for section in sections:
        title = section.splitlines()[0].strip('"') if section else ""
        entries = {}
        for entry in section.split(".TP\n")[1:]:
            lines = entry.strip().splitlines()
            if not lines:
                continue
            argument = re.match(r'^\.BI (\S+) "\s*([A-Z,-]+)"$', lines[0])
            if argument:
                key, word = argument.group(1), argument.group(2) + "|"
            else:
                key, word = re.sub(r"^\.B ", "", lines[0]), "|"
            key = key.replace("\\-", "-")
            # Roff's minus sign (\-) is the hyphen of an option named in the text.
            text = " ".join(l for l in lines[1:] if not l.startswith(".")).replace("\\-", "-")
            entries[key] = words((word if title == "OPTIONS" else "") + text)
        found[title] = entries
    return found.get("OPTIONS", {}), found.get("EXIT STATUS", {})


def main():
    program, page_path = sys.argv[1], sys.argv[2]
    emulator = [os.environ["TEXTURE_EMULATOR"]] if os.environ.get("TEXTURE_EMULATOR") else []
    help_text = subprocess.run([*emulator, program, "--help"], stdout=subprocess.PIPE, check=True,
                               text=True).stdout
    page = open(page_path, encoding="utf-8").read()
    usage_options, option_texts, codes = help_facts(help_text)
    page_options, page_codes = page_facts(page)
    problems = []
    if {option.split()[0] for option in page_options} != usage_options:
        problems.append(f"options: --help {sorted(usage_options)}, page {sorted(page_options)}")
    for option, text in option_texts.items():
        if page_options.get(option) != text:
            problems.append(f"{option}: --help {text!r}, page {page_options.get(option)!r}")
    if page_codes != codes:
        problems.append(f"exit codes: --help {codes}, page {page_codes}")
    for problem in problems:
        print(problem)
    print(f"{page_path}: {'differs from' if problems else 'matches'} {program} --help")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

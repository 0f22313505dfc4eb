#!/usr/bin/env python3
"""The package's copyright file is machine-readable (Debian's copyright
format 1.0): a header paragraph naming the format, Files paragraphs each with
its Copyright and License, and for every licence they name a stand-alone
License paragraph with its text, none left unused; the toolkit's own files
GPL-3.0+, and the libraries that the Windows programs carry named.

  copyright_test.py COPYRIGHT_FILE
"""

import re
import sys

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
LIBRARIES = {"libdeflate/*": "Expat", "libimagequant/*": "GPL-3.0+", "libjpeg-turbo/*": "IJG",
             "libspng/*": "BSD-2-Clause", "zlib/*": "Zlib"}


def paragraphs(text: str):
    """Each paragraph as {field: (first line, [continuation lines])}."""
    result = []
    for block in re.split(r"\n\s*\n", text.strip("\n")):
        fields, current = {}, None
        for line in block.splitlines():
            if line.startswith((" ", "\t")):
                if current is None:
                    raise ValueError(f"a continuation line before any field: {line!r}")
                fields[current][1].append(line)
                continue
            name, sep, value = line.partition(":")
            if not sep:
                raise ValueError(f"not a field: {line!r}")
            current = name.strip()
            fields[current] = (value.strip(), [])
        result.append(fields)
    return result


def licence_names(expression: str):
    return {name.strip() for name in re.split(r"\s+(?:and|or)\s+", expression) if name.strip()}


def main():
    failures = []
    with open(sys.argv[1], encoding="utf-8") as f:
        found = paragraphs(f.read())
    header, rest = found[0], found[1:]
    if header.get("Format", ("",))[0] != FORMAT:
        failures.append("the first paragraph does not name the format")
    used, texts, files = set(), {}, {}
    if "License" in header:
        used |= licence_names(header["License"][0])
    for paragraph in rest:
        if "Files" in paragraph:
            for field in ("Copyright", "License"):
                if field not in paragraph:
                    failures.append(f"Files: {paragraph['Files'][0]} has no {field}")
            if "License" in paragraph:
                names = licence_names(paragraph["License"][0])
                used |= names
                files[paragraph["Files"][0]] = names
        elif "License" in paragraph:
            name, text = paragraph["License"]
            if not any(line.strip() for line in text):
                failures.append(f"License: {name} has no text")
            texts[name] = text
        else:
            failures.append(f"a paragraph of neither Files nor License: {sorted(paragraph)}")
    for name in sorted(used - set(texts)):
        failures.append(f"no License paragraph for {name}")
    for name in sorted(set(texts) - used):
        failures.append(f"License paragraph {name} is not used")
    if files.get("*") != {"GPL-3.0+"}:
        failures.append("the toolkit's own files (Files: *) are not GPL-3.0+")
    for pattern, licence in LIBRARIES.items():
        if licence not in files.get(pattern, set()):
            failures.append(f"no Files: {pattern} under {licence}")
    for failure in failures:
        print(failure)
    print("copyright file: " + ("ok" if not failures else f"{len(failures)} problems"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

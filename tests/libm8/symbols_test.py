#!/usr/bin/env python3
"""The symbols that libm8 exports are exactly the functions that m8.h
declares, each at the version node M8_1, and the library's SONAME is
libm8.so.1:

    symbols_test.py LIBRARY HEADER
"""
import re
import subprocess
import sys


def main():
    library, header = sys.argv[1], sys.argv[2]
    with open(header) as f:
        text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
    declared = set(re.findall(r"\bM8_API\b[^;(]*?\b(m8_\w+)\s*\(", text))
    listing = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True, check=True)
    exported, unversioned = set(), []
    for line in listing.stdout.splitlines():
        fields = line.split()
        if len(fields) < 3:
            continue
        kind, name = fields[1], fields[2]
        if kind == "A" and name == "M8_1":
            continue  # the version node itself
        base, _, version = name.partition("@@")
        if version != "M8_1":
            unversioned.append(name)
        exported.add(base)
    dynamic = subprocess.run(["readelf", "-d", library], capture_output=True, text=True, check=True).stdout
    soname = re.search(r"\(SONAME\)\s+Library soname: \[(.*)\]", dynamic)

    failures = []
    if not declared:
        failures.append(f"no M8_API functions found in {header}")
    if exported - declared:
        failures.append(f"exported but not in m8.h: {sorted(exported - declared)}")
    if declared - exported:
        failures.append(f"in m8.h but not exported: {sorted(declared - exported)}")
    if unversioned:
        failures.append(f"not at version M8_1: {unversioned}")
    if not soname or soname.group(1) != "libm8.so.1":
        failures.append(f"SONAME is {soname.group(1) if soname else 'missing'}, not libm8.so.1")
    for failure in failures:
        print(failure)
    print(f"{len(declared)} functions declared, {len(exported)} exported")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

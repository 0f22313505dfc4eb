#!/usr/bin/env python3
"""The file-manager side of m8preview, as far as a machine without a desktop
can test it:

- the shared-mime-info package file is well formed, and installed into a
  scratch data folder by update-mime-database (without a word on standard
  error) it makes *.m8 names, in any letter case, resolve to its type: in the
  generated globs2 file and, where GLib's gio is installed, for gio itself;
- the thumbnailer entry is a well-formed key file whose group is
  [Thumbnailer Entry], whose MimeType lists that type and whose Exec line,
  filled in as a file manager fills it (%s the size, %i the input path, %o
  the output path) and run with the programs on PATH, writes a PNG of the
  fitted size;
- hostile M8 files given to it end with a message and no output, each
  within a time limit (a thumbnailer runs on every file a user browses).

  thumbnailer_test.py --bin DIR --thumbnailer FILE --mime FILE

Exits 0 when everything holds, 1 otherwise, 77 when update-mime-database is
not installed.
"""

import argparse
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

NS = "{http://www.freedesktop.org/standards/shared-mime-info}"
TIMEOUT = 20  # seconds for one thumbnail; a sound one takes milliseconds

failures = []


def check(label, ok, detail=""):
    print(("  ok    " if ok else "  FAIL  ") + label + ("" if ok or not detail else f"\n        {detail}"))
    if not ok:
        failures.append(label)
    return ok


def m8(width, height, levels=None, palette_seed=0, data=True):
    """An M8 file: `levels` ([(w, h)], default the halving chain down to the
    first 1 x 1 after level 0) back to back behind the header."""
    if levels is None:
        levels = [(width, height)]
        i = 1
        while True:
            w, h = max(width >> i, 1), max(height >> i, 1)
            levels.append((w, h))
            if (w, h) == (1, 1) or i == 15:
                break
            i += 1
    widths = [w for w, _ in levels] + [0] * (16 - len(levels))
    heights = [h for _, h in levels] + [0] * (16 - len(levels))
    offsets, at = [], 1040
    for w, h in levels:
        offsets.append(at)
        at += w * h
    offsets += [0] * (16 - len(levels))
    palette = bytes((i * 5 + c * 80 + palette_seed) & 255 for i in range(256) for c in range(3))
    header = (struct.pack("<I", 2) + b"test".ljust(32, b"\0") + struct.pack("<16I", *widths) +
              struct.pack("<16I", *heights) + struct.pack("<16I", *offsets) + bytes(32) + palette +
              bytes(12))
    assert len(header) == 1040
    if not data:
        return header
    return header + bytes((k * 7 + k // 13) & 255 for k in range(at - 1040))


def patched(data: bytes, fields: dict) -> bytes:
    """`data` with 32-bit header fields replaced: {offset: value}."""
    out = bytearray(data)
    for at, value in fields.items():
        out[at:at + 4] = struct.pack("<I", value)
    return bytes(out)


def fit(width, height, n):
    if width <= n and height <= n:
        return width, height
    if width >= height:
        return n, max(1, (2 * height * n + width) // (2 * width))
    return max(1, (2 * width * n + height) // (2 * height)), n


def png_size(path: Path):
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def check_mime(mime_file: Path, work: Path):
    print("The MIME type")
    try:
        root = ElementTree.parse(mime_file).getroot()
    except ElementTree.ParseError as error:
        check("the package file is well-formed XML", False, str(error))
        return None
    types = root.findall(NS + "mime-type")
    ok = root.tag == NS + "mime-info" and len(types) == 1 and "/" in types[0].get("type", "")
    check("one <mime-type> in a shared-mime-info <mime-info>", ok, ElementTree.tostring(root, "unicode"))
    if not ok:
        return None
    mime_type = types[0].get("type")
    globs = [g.get("pattern") for g in types[0].findall(NS + "glob")]
    check(f"{mime_type} is known by the name *.m8 alone (the format has no magic number)",
          globs == ["*.m8"] and types[0].find(NS + "magic") is None, repr(globs))
    check("it has a comment", bool(types[0].findtext(NS + "comment")))

    data = work / "data"
    (data / "mime" / "packages").mkdir(parents=True)
    shutil.copy(mime_file, data / "mime" / "packages" / mime_file.name)
    env = dict(os.environ, XDG_DATA_DIRS=str(data), XDG_DATA_HOME=str(work / "no-home"))
    run = subprocess.run(["update-mime-database", str(data / "mime")], env=env, capture_output=True,
                         text=True, timeout=60)
    check("update-mime-database takes it without a word", run.returncode == 0 and run.stderr == "",
          run.stderr.strip())
    lines = (data / "mime" / "globs2").read_text().splitlines() if (data / "mime" / "globs2").exists() else []
    check("globs2 maps *.m8 to the type", any(l.split(":")[1:] == [mime_type, "*.m8"] for l in lines),
          "\n        ".join(lines))

    gio = shutil.which("gio")
    if gio is None:
        print("  skip  gio is not installed: content types not asked")
        return mime_type
    for name in ("brick.m8", "STONE.M8", "a.b.M8"):
        path = work / name
        path.write_bytes(m8(4, 4))
        run = subprocess.run([gio, "info", "-a", "standard::content-type", str(path)], env=env,
                             capture_output=True, text=True, timeout=60)
        found = [l.split(": ", 1)[1] for l in run.stdout.splitlines() if "standard::content-type" in l]
        check(f"gio gives {name} the type", found == [mime_type], run.stdout + run.stderr)
    return mime_type


def read_key_file(path: Path):
    """Groups of a desktop-entry-style key file: {group: {key: value}}, or
    None with the reason when a line is not a group, a key=value pair, a
    comment or blank."""
    groups, current = {}, None
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        if line.startswith("[") and line.endswith("]"):
            current = groups.setdefault(line[1:-1], {})
            continue
        if current is None or "=" not in line:
            return None, f"line {number}: {line!r}"
        key, value = line.split("=", 1)
        if key.strip() != key or not key or key in current:
            return None, f"line {number}: {line!r}"
        current[key] = value
    return groups, ""


def run_thumbnailer(exec_line, bin_dir: Path, size: int, input_path: Path, output_path: Path):
    """The Exec line split into words as a desktop entry's is, then its field
    codes replaced by whole arguments, as a file manager does."""
    words = []
    for word in shlex.split(exec_line):
        words.append({"%s": str(size), "%i": str(input_path), "%o": str(output_path)}.get(word, word))
    env = dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ.get('PATH', '')}")
    emulator = os.environ.get("TEXTURE_EMULATOR")
    if emulator:
        # A build for another processor: its program found on the same PATH,
        # run by the emulator.
        words = [emulator, shutil.which(words[0], path=env["PATH"]) or words[0], *words[1:]]
    return subprocess.run(words, env=env, capture_output=True, timeout=TIMEOUT)


def check_thumbnailer(entry_file: Path, bin_dir: Path, mime_type, work: Path):
    print("The thumbnailer")
    groups, why = read_key_file(entry_file)
    if not check("the entry is a well-formed key file", groups is not None, why):
        return
    entry = groups.get("Thumbnailer Entry", {})
    check("one group, [Thumbnailer Entry]", list(groups) == ["Thumbnailer Entry"], repr(list(groups)))
    check("TryExec names a program on PATH", (bin_dir / entry.get("TryExec", "")).is_file(),
          entry.get("TryExec"))
    exec_line = entry.get("Exec", "")
    check("Exec is m8preview --size %s %i %o", exec_line == "m8preview --size %s %i %o", exec_line)
    types = entry.get("MimeType", "")
    check("MimeType lists the type, ending in ';'",
          types.endswith(";") and mime_type in types.split(";"), types)
    if not exec_line:
        return

    folder = work / "my textures"  # as any folder a user browses: a space in it
    folder.mkdir()
    cases = [
        ("wide.m8", m8(600, 300), 128),
        ("tall.M8", m8(75, 500), 256),
        ("exact.m8", m8(256, 128), 256),  # level 0 as it is
        ("small.m8", m8(20, 72), 128),  # never enlarged
        ("no-levels.m8", m8(300, 200, levels=[(300, 200)]), 64),  # level 0 reduced
        # A level table of nonsense behind a sound level 0: level 0 is used.
        ("odd-table.m8", patched(m8(40, 40, levels=[(40, 40)]),
                                 {36 + 4: 0xFFFFFFFF, 100 + 4: 3, 164 + 4: 0xFFFFFFF0, 36 + 8: 7}), 16),
    ]
    for name, data, size in cases:
        path = folder / name
        path.write_bytes(data)
        output = work / f"thumbnail-{name}.png"
        width, height = struct.unpack("<II", data[36:40] + data[100:104])
        expected = fit(width, height, size)
        run = run_thumbnailer(exec_line, bin_dir, size, path, output)
        written = png_size(output) if output.exists() else None
        check(f"{name} ({width} x {height}) at size {size}: a PNG of {expected[0]} x {expected[1]}",
              run.returncode == 0 and written == expected,
              f"exit {run.returncode}, {run.stdout!r} {run.stderr!r}, PNG {written}")

    hostile = [
        ("too-wide.m8", m8(70000, 2, levels=[(70000, 2)], data=False)),
        ("huge-claim.m8", m8(65535, 65535, levels=[(65535, 65535)], data=False) + bytes(4000)),
        ("offset-past-end.m8", patched(m8(300, 300, levels=[(300, 300)], data=False) + bytes(100000),
                                       {164: 0xFFFFFF00})),
        ("zero-side.m8", m8(0, 64, levels=[(0, 64)], data=False)),
        ("short.m8", b"M8"),
        ("noise.m8", bytes((k * 2654435761 >> 11) & 255 for k in range(5000))),
    ]
    for name, data in hostile:
        path = folder / name
        path.write_bytes(data)
        output = work / f"thumbnail-{name}.png"
        try:
            run = run_thumbnailer(exec_line, bin_dir, 256, path, output)
        except subprocess.TimeoutExpired:
            check(f"hostile {name}: ends within {TIMEOUT} s", False)
            continue
        left = sorted(p.name for p in work.iterdir() if p.name.startswith(("thumbnail-" + name, ".texture-")))
        check(f"hostile {name}: exit 1, a message naming the file, no output",
              run.returncode == 1 and str(path).encode() in run.stdout and left == [],
              f"exit {run.returncode}, {run.stdout!r}, left {left}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", type=Path, required=True)
    parser.add_argument("--thumbnailer", type=Path, required=True)
    parser.add_argument("--mime", type=Path, required=True)
    args = parser.parse_args()
    if shutil.which("update-mime-database") is None:
        print("update-mime-database is not installed (Debian's shared-mime-info)")
        return 77
    with tempfile.TemporaryDirectory(prefix="thumbnailer-test-") as scratch:
        work = Path(scratch)
        mime_type = check_mime(args.mime.resolve(), work)
        check_thumbnailer(args.thumbnailer.resolve(), args.bin.resolve(), mime_type or "image/x-m8", work)
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

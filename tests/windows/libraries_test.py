"""libraries_check.exe under Wine: the libraries of PNG and JPEG reading and
colour quantization, built from Debian's sources for Windows, write and read
back a PNG and JPEG files and quantize an image to what the Linux build, on
Debian's packages of the same libraries, prints.
"""

import subprocess
from pathlib import Path

from common import Results, Wine


def run(results: Results, wine: Wine, linux_bin: Path, windows_bin: Path):
    linux = subprocess.run([str(linux_bin / "libraries_check")], stdout=subprocess.PIPE,
                           stdin=subprocess.DEVNULL, timeout=60)
    windows = subprocess.run([wine.loader, str(windows_bin / "libraries_check.exe")], env=wine.env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL, timeout=300)
    text = windows.stdout.replace(b"\r\n", b"\n")
    results.check("libraries_check.exe: PNG, JPEG and quantization checks pass",
                  windows.returncode == 0, f"exit code {windows.returncode}, output {text!r}")
    results.check("libraries_check.exe: prints what the Linux build prints", text == linux.stdout,
                  f"Windows {text!r}, Linux {linux.stdout!r}")

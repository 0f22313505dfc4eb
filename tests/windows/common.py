"""Pieces shared by the Windows tests: the result count, a Wine prefix of our
own, and a private X display."""

import os
import subprocess
import tempfile
import time
from pathlib import Path


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.skipped = 0

    def check(self, label: str, ok: bool, detail: str = "") -> bool:
        if ok:
            self.passed += 1
            print(f"  ok    {label}", flush=True)
        else:
            self.failed += 1
            print(f"  FAIL  {label}" + (f"\n        {detail}" if detail else ""), flush=True)
        return ok

    def skip(self, label: str, reason: str):
        self.skipped += 1
        print(f"  skip  {label}: {reason}", flush=True)


class Wine:
    """One Wine loader with a prefix of its own, made on first use."""

    def __init__(self, loader: str, prefix: Path):
        self.loader = loader
        self.prefix = prefix.resolve()
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all")
        self.env.pop("DISPLAY", None)
        self.server = str(Path(loader).with_name("wineserver"))

    def prepare(self):
        """Creates the prefix without a display (the first start takes a
        while), and has Wine draw window frames itself, so that screenshots
        show captions without a window manager."""
        if not (self.prefix / "system.reg").exists():
            subprocess.run([self.loader, "wineboot", "--init"], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        subprocess.run([self.loader, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v",
                        "Decorated", "/t", "REG_SZ", "/d", "N", "/f"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        self.wait()

    def wait(self):
        """Waits for the prefix's server to end with its last program. Wine's
        desktop process belongs to the display it started on, and a session
        ended with wineboot goes on closing for a while: a test that starts a
        program on a new display waits here first, so that the program meets
        a server and a desktop of its own display."""
        subprocess.run([self.server, "-w"], env=self.env, timeout=120)

    def stop(self):
        subprocess.run([self.server, "-k"], env=self.env, stderr=subprocess.DEVNULL, timeout=60)

    @staticmethod
    def windows_path(path: Path) -> str:
        """The path as Wine's Z: drive shows it."""
        return "Z:" + str(path.resolve()).replace("/", "\\")


class VirtualDisplay:
    """An Xvfb display that the server numbers itself; ended on exit."""

    def __init__(self):
        self.process = None
        self.name = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=self.log)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        return self

    def __exit__(self, *exc):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        self.log.close()


def wait_until(condition, seconds: float, step: float = 0.1) -> bool:
    end = time.monotonic() + seconds
    while True:
        if condition():
            return True
        if time.monotonic() > end:
            return False
        time.sleep(step)

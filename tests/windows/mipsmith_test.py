"""mipsmith.exe under Wine on a private Xvfb display, driven with xdotool as
a user would, against the Linux build driven the same way.

The Linux build converts two sample PCX files and a sparse PCX file of more
than 4 GiB (its palette lies beyond any 32-bit file offset) through
tests/gui's driver, which also saves its screenshots; then mipsmith.exe
starts, shows its main window captioned "Mipsmith Converter", answers Convert
on the empty list with the "Nothing to convert!" box, adds the same three
files through the open-file dialog, converts them to M8 files that must be
identical to the Linux ones, and ends with exit code 1 after Exit. Screenshots
of each step are saved beside the Linux ones. Then the session ends in the
middle of a large conversion, which must leave no temporary file behind.
"""

import os
import shutil
import struct
import subprocess
import tempfile
import time
from pathlib import Path

import fixtures
from common import Results, VirtualDisplay, Wine, wait_until

ROOT = Path(__file__).resolve().parents[2]
SAMPLES = ["rings.pcx", "sunset.pcx"]
FAR_PCX = "far.pcx"
INPUTS = [FAR_PCX] + SAMPLES  # in list order


def lay_out_inputs(folder: Path):
    for name in SAMPLES:
        shutil.copy(ROOT / "samples" / name, folder / name)
    fixtures.pcx_far(8, 6, (1 << 32) + (1 << 20) + 5, seed=2).write(folder / FAR_PCX)
LINUX_DRIVER = ROOT / "tests" / "gui" / "drive_mipsmith.sh"


class Desktop:
    """xdotool and screenshots on one display."""

    def __init__(self, display: str, shots: Path, tag: str):
        self.env = dict(os.environ, DISPLAY=display)
        self.shots = shots
        self.tag = tag

    def xdotool(self, *args) -> str:
        run = subprocess.run(["xdotool", *args], env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, timeout=30)
        return run.stdout.strip()

    def window(self, title_regex: str) -> str:
        found = self.xdotool("search", "--onlyvisible", "--name", title_regex)
        return found.splitlines()[0] if found else ""

    def wait_window(self, title_regex: str, seconds: float) -> str:
        found = []
        wait_until(lambda: found.append(self.window(title_regex)) or found[-1], seconds)
        return found[-1] if found else ""

    def wait_gone(self, title_regex: str, seconds: float) -> bool:
        return wait_until(lambda: not self.window(title_regex), seconds)

    def click(self, window: str, x: int, y: int):
        self.xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")
        time.sleep(0.3)

    def keys(self, *keys: str):
        self.xdotool("key", *keys)
        time.sleep(0.2)

    def type(self, text: str):
        self.xdotool("type", "--delay", "20", text)
        time.sleep(0.3)

    def screenshot(self, name: str, window: str = "root") -> Path:
        path = self.shots / f"mipsmith-{self.tag}-{name}.png"
        subprocess.run(["import", "-window", window, str(path)], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        return path


def linux_reference(results: Results, linux_mipsmith: Path, folder: Path, shots: Path) -> bool:
    """Converts the samples with the Linux build; its screenshots go to
    `shots`, its console text to stdout.txt."""
    lay_out_inputs(folder)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    # The driver's fixed waits can fall short on a busy machine: one more try.
    for _ in range(2):
        run = subprocess.run(["bash", str(LINUX_DRIVER), str(linux_mipsmith), str(shots),
                              *[str(folder / n) for n in INPUTS]],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        (folder / "stdout.txt").write_bytes(run.stdout)
        made = all((folder / n).with_suffix(".m8").is_file() for n in INPUTS)
        if run.returncode == 1 and made:
            break
    return results.check("Linux build converts the samples (reference)", run.returncode == 1 and made,
                         f"exit {run.returncode}: {run.stderr.decode(errors='replace').strip()}")


def run(results: Results, wine: Wine, exe: Path, linux_mipsmith: Path, shots: Path, tag: str):
    shots.mkdir(parents=True, exist_ok=True)
    # A short folder, so that the paths in the screenshots can be read.
    folder = Path(tempfile.mkdtemp(prefix="mipsmith-"))
    try:
        reference = folder / "linux"
        reference.mkdir()
        if not linux_reference(results, linux_mipsmith, reference, shots):
            return
        windows = folder / "windows"
        windows.mkdir()
        lay_out_inputs(windows)
        with VirtualDisplay() as display:
            desk = Desktop(display.name, shots, tag)
            drive(results, wine, exe.resolve(), windows, reference, desk)
            session = folder / "session"
            session.mkdir()
            session_end(results, wine, exe.resolve(), session, desk)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def drive(results: Results, wine: Wine, exe: Path, folder: Path, reference: Path, desk: Desktop):
    # The message box's text is read from Wine's trace of the box it builds.
    env = dict(wine.env, DISPLAY=desk.env["DISPLAY"], WINEDEBUG="-all,trace+msgbox")
    log = folder / "wine.log"
    with open(log, "wb") as log_file, open(folder / "stdout.txt", "wb") as out_file:
        program = subprocess.Popen([wine.loader, str(exe)], cwd=folder, env=env,
                                   stdin=subprocess.DEVNULL, stdout=out_file, stderr=log_file)
        try:
            steps(results, desk, folder, reference, program, log)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait(timeout=30)


def steps(results, desk: Desktop, folder: Path, reference: Path, program, log: Path):
    main = desk.wait_window("^Mipsmith Converter$", 120)
    if not results.check('starts with the main window "Mipsmith Converter"', bool(main)):
        return
    desk.screenshot("main-empty", main)

    # A click on the list (top left of the window) gives the program the
    # focus. From the list, Enter presses the default button, Convert; the
    # tab order goes on with Add File, Exit, Clear.
    def focus_list():
        desk.click(main, 40, 60)

    focus_list()
    desk.keys("Return")
    box = desk.wait_window("^Error$", 10)
    shown = wait_until(lambda: b'MSGBOX_OnInit L"Nothing to convert!"' in log.read_bytes(), 5)
    results.check('Convert on the empty list shows "Nothing to convert!" in a box captioned "Error"',
                  bool(box) and shown)
    desk.screenshot("nothing-to-convert")
    if box:
        desk.keys("Return")
        results.check("the box closes with its OK button", desk.wait_gone("^Error$", 10))

    for name in INPUTS:
        focus_list()
        desk.keys("Tab", "space")
        dialog = desk.wait_window("^Open Image File$", 20)
        if not results.check(f"Add File opens the open-file dialog ({name})", bool(dialog)):
            return
        if name == INPUTS[0]:
            desk.screenshot("open-file", dialog)
        desk.type(Wine.windows_path(folder / name))
        desk.keys("Return")
        # A completion list under the name field may take the first Enter.
        if not desk.wait_gone("^Open Image File$", 3):
            desk.keys("Return")
        results.check(f"the dialog takes {name} and closes", desk.wait_gone("^Open Image File$", 10))
    time.sleep(0.5)
    desk.screenshot("main-list", main)

    focus_list()
    desk.keys("Return")
    progress = desk.wait_window("^Converting", 10)
    results.check("Convert opens the progress dialog", bool(progress))
    if progress:
        time.sleep(0.7)  # past the first tick: the first path is shown
        desk.screenshot("progress", progress)
        results.check("the progress dialog closes after the last file",
                      desk.wait_gone("^Converting", 30))

    for name in INPUTS:
        m8 = Path(name).with_suffix(".m8").name
        made, expected = folder / m8, reference / m8
        same = made.is_file() and made.read_bytes() == expected.read_bytes()
        results.check(f"{m8} is byte for byte the Linux build's", same,
                      f"{made.stat().st_size if made.is_file() else 'no'} bytes vs "
                      f"{expected.stat().st_size}")

    focus_list()
    desk.keys("Tab", "Tab", "space")
    try:
        code = program.wait(timeout=30)
    except subprocess.TimeoutExpired:
        code = None
    results.check("Exit ends the program with exit code 1", code == 1, f"exit code {code}")

    # "Writing mip %d...\n" per level, through the C runtime's text mode.
    text = (folder / "stdout.txt").read_bytes()
    expected = (reference / "stdout.txt").read_bytes().replace(b"\n", b"\r\n")
    results.check("console text: the Linux build's, with CR LF line ends", text == expected,
                  f"{text!r} vs {expected!r}")


def large_pcx(side: int) -> bytes:
    """A side x side PCX image whose every byte is a literal pixel (all below
    192, so no run-length counts), with a grey palette."""
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 8])
    header[8:12] = struct.pack("<HH", side - 1, side - 1)
    header[65] = 1
    header[66:70] = struct.pack("<HH", side, 1)
    base = bytes((x * 7) & 0x7F for x in range(side)) * 2
    rows = b"".join(base[y % side:y % side + side] for y in range(side))
    palette = bytes(i for i in range(256) for _ in range(3))
    return bytes(header) + rows + b"\x0c" + palette


def session_end(results: Results, wine: Wine, exe: Path, folder: Path, desk: Desktop):
    """The session ends while mipsmith.exe converts a large image: no
    temporary file may remain, and the older M8 file is either intact or
    completely replaced. The conversion keeps the dialogs' thread busy, so
    only the program's hidden session window can answer; it ends the
    process."""
    print("mipsmith.exe: the session ends in the middle of a conversion")
    (folder / "big.pcx").write_bytes(large_pcx(8192))
    (folder / "big.m8").write_bytes(b"older m8")
    before = {p.name: p.read_bytes() for p in folder.iterdir()}
    env = dict(wine.env, DISPLAY=desk.env["DISPLAY"])
    program = subprocess.Popen([wine.loader, str(exe)], cwd=folder, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        main = desk.wait_window("^Mipsmith Converter$", 120)
        if not results.check("starts with the main window", bool(main)):
            return
        desk.click(main, 40, 60)
        desk.keys("Tab", "space")
        if not results.check("Add File opens the open-file dialog",
                             bool(desk.wait_window("^Open Image File$", 20))):
            return
        desk.type(Wine.windows_path(folder / "big.pcx"))
        desk.keys("Return")
        if not desk.wait_gone("^Open Image File$", 3):
            desk.keys("Return")
        desk.wait_gone("^Open Image File$", 10)
        desk.click(main, 40, 60)
        desk.keys("Return")
        writing = wait_until(lambda: any(p.name.startswith(".texture-") for p in folder.iterdir()),
                             30, 0.005)
        if not results.check("Convert starts writing the M8 file under a temporary name", writing):
            return
        subprocess.run([wine.loader, "wineboot", "--end-session"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        try:
            code = program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            code = None
        after = {p.name: p.read_bytes() for p in folder.iterdir()}
        results.check(f"the program ends with the session (exit code {code})", code is not None)
        m8 = after.get("big.m8", b"")
        complete = len(m8) == 1040 + sum(max(8192 >> i, 1) ** 2 for i in range(14)) and m8[:4] == b"\2\0\0\0"
        results.check("no temporary file; the older M8 file intact or completely replaced",
                      after.keys() == before.keys() and after["big.pcx"] == before["big.pcx"]
                      and (m8 == before["big.m8"] or complete),
                      ", ".join(f"{k} ({len(v)} B)" for k, v in sorted(after.items())))
        if m8 != before["big.m8"]:
            # Wine's wineboot first waits about five seconds for the busy
            # dialogs' thread, and the conversion ends meanwhile.
            print("  note  the conversion ended before the session did", flush=True)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait(timeout=30)

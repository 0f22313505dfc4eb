"""mipsmith driven by the keyboard alone, the Linux build and mipsmith.exe
under Wine each on a private Xvfb display, with one script of keys. After
each step the test notes what the keys did: which of the program's windows
showed up, which are open afterwards, which M8 files were written (and how
often), and whether the program is still running. Wine's dialog manager is
the reference: both builds must give the same record, step for step.

What the list holds is seen through the runs: every run converts each entry
once, so the M8 files written by a run are the list.

The files named on the command line are PCX, PNG and TGA images, a PNG and
the TGA with transparent pixels: both builds must write the same M8 files,
byte for byte, and show the notes box after each run alike, closed with
Enter; the box of mipsmith.exe must note the transparent pixels.
"""

import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import fixtures
from common import Results, VirtualDisplay, Wine, wait_until

ROOT = Path(__file__).resolve().parents[2]
SAMPLES = ["rings.pcx", "sunset.pcx", "letter.pcx"]
WINDOWS = {"main": "^Mipsmith Converter$", "open": "^Open Image File$", "error": "^Error$",
           "notes": "^Notes$", "progress": "^Converting"}
# Beside the samples on the command line: a true-colour PNG of more than 256
# colours, and a PNG and a TGA with transparent pixels, named in capitals,
# each of which gives a note.
IMAGE_FILES = {"photo.png": fixtures.png(40, 30, "rgb", seed=5),
               "glass.PNG": fixtures.png_rgba(6, 5, seed=3),
               "wall.TGA": fixtures.tga(6, 5, "rgba", seed=3)}



def kept_digest(m8: Path) -> str:
    """What both platforms give of an M8 file: the whole file for one of a
    PCX sample; for the others the header up to the palette, level 0 and
    the colours of the entries it uses, as libimagequant makes the entries
    that an image of few colours leaves free in floating point, whose last
    bits differ between its Linux and Windows builds."""
    data = m8.read_bytes()
    if m8.with_suffix(".pcx").name in SAMPLES:
        return hashlib.sha256(data).hexdigest()[:16]
    width = int.from_bytes(data[36:40], "little")
    height = int.from_bytes(data[100:104], "little")
    start = int.from_bytes(data[164:168], "little")
    level0 = data[start:start + width * height]
    colours = b"".join(data[260 + 3 * i:263 + 3 * i] for i in sorted(set(level0)))
    return hashlib.sha256(data[:228] + level0 + colours).hexdigest()[:16]


class Session:
    """One program on one display: keys in, observations out."""

    def __init__(self, display: str, folder: Path, spelled_folder: str,
                 program: subprocess.Popen):
        self.env = dict(os.environ, DISPLAY=display)
        self.folder = folder
        self.spelled_folder = spelled_folder  # the folder as the program spells it
        self.program = program
        self.writes = {}  # M8 name -> times written
        self.stamps = {}

    def xdotool(self, *args) -> str:
        run = subprocess.run(["xdotool", *args], env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, timeout=30)
        return run.stdout.strip()

    def open_windows(self) -> set:
        # One xdotool call for all titles, so that a progress dialog that is
        # up for half a second is not missed.
        titles = self.xdotool("search", "--onlyvisible", "--name", "|".join(WINDOWS.values()),
                              "getwindowname", "%@").splitlines()
        return {kind for kind, title in WINDOWS.items()
                if any(re.search(title, shown) for shown in titles)}

    def note_writes(self):
        for m8 in self.folder.glob("*.m8"):
            stamp = m8.stat().st_mtime_ns
            if self.stamps.get(m8.name) != stamp:
                self.stamps[m8.name] = stamp
                self.writes[m8.name] = self.writes.get(m8.name, 0) + 1

    def step(self, action) -> dict:
        """Runs `action`, then watches until nothing changes: a run is
        followed to its end, and to the notes box that may follow it; the
        windows then open have stayed so for a while, as long as a person
        takes to look before the next key. Returns what happened."""
        before = dict(self.writes)
        already_open = self.open_windows()
        action()
        seen = set()
        settled = time.monotonic() + 1.5
        limit = settled + 30  # a run of three files takes two seconds
        shown, since = None, time.monotonic()
        while True:
            now = self.open_windows()
            seen |= now
            self.note_writes()
            moment = time.monotonic()
            if now != shown:
                shown, since = now, moment
            if moment > limit or (moment > settled and "progress" not in now and moment - since > 0.7):
                break
            time.sleep(0.05)
        time.sleep(0.3)
        self.note_writes()
        now = self.open_windows() if self.program.poll() is None else set()
        seen |= now
        written = {name: count - before.get(name, 0) for name, count in self.writes.items()
                   if count != before.get(name, 0)}
        return {"appeared": sorted(seen - already_open), "open": sorted(now),
                "written": dict(sorted(written.items())), "running": self.program.poll() is None}

    def keys(self, *keys):
        def act():
            for key in keys:
                self.xdotool("key", key)
                time.sleep(0.25)
        return act

    def close_notes(self):
        """Enter on the notes box when one is open; nothing otherwise."""
        def act():
            if "notes" in self.open_windows():
                self.xdotool("key", "Return")
                time.sleep(0.25)
        return act

    def type_and_accept(self, text: str):
        """Goes to the test's folder in the open-file dialog (typed, then
        Enter: the dialogs may start in a folder remembered from earlier), then
        types `text` and presses Enter; again if a completion list took the
        first one and the dialog is still open well after it (an Enter too
        many would reach the main window)."""
        def act():
            self.xdotool("type", "--delay", "20", self.spelled_folder)
            time.sleep(0.3)
            self.xdotool("key", "Return")
            time.sleep(1.5)
            self.xdotool("type", "--delay", "20", text)
            time.sleep(0.5)
            self.xdotool("key", "Return")
            if not wait_until(lambda: "open" not in self.open_windows(), 8):
                self.xdotool("key", "Return")
                wait_until(lambda: "open" not in self.open_windows(), 5)
        return act


def script(s: Session):
    """(label, action, what Windows' dialog manager gives), in order. The
    focus starts on Convert; the tab order is Convert, list, Add File, Exit,
    Clear. Names are typed relative to the test's folder."""
    a, b, c = SAMPLES
    m8 = [Path(n).with_suffix(".m8").name for n in SAMPLES]
    return [
        ("Tab Tab to Add File, space", s.keys("Tab", "Tab", "space"), "opens Add File's dialog"),
        ("Escape", s.keys("Escape"), "cancels it"),
        ("space", s.keys("space"), "opens Add File's dialog again (focus back on Add File)"),
        ("two quoted names, Enter", s.type_and_accept(f'"{a}" "{c}"'), "adds both"),
        ("space", s.keys("space"), "opens Add File's dialog again"),
        ("a third name, Enter", s.type_and_accept(b), "adds it"),
        ("Shift+Tab to the list, Enter", s.keys("shift+Tab", "Return"),
         f"converts the list: {', '.join(m8)}"),
        ("Tab, space", s.keys("Tab", "space"),
         "opens Add File's dialog (the run gave the focus back to the list)"),
        ("Escape", s.keys("Escape"), "cancels it"),
        ("Tab Tab to Clear, space", s.keys("Tab", "Tab", "space"), "empties the list"),
        ("Tab Tab to the list, Enter", s.keys("Tab", "Tab", "Return"), '"Nothing to convert!"'),
        ("Enter", s.keys("Return"), "closes the box"),
        ("Tab, space", s.keys("Tab", "space"),
         "opens Add File's dialog (the box gave the focus back to the list)"),
        ("one name, Enter", s.type_and_accept(b), "adds it"),
        ("Enter", s.keys("Return"), "opens Add File's dialog (Enter presses the focused button)"),
        ("Escape", s.keys("Escape"), "cancels it"),
        ("Shift+Tab Shift+Tab to Convert, space", s.keys("shift+Tab", "shift+Tab", "space"),
         f"converts {m8[1]}"),
        ("space", s.keys("space"), f"converts {m8[1]} again (focus back on Convert)"),
        ("Tab Tab Tab to Exit, space", s.keys("Tab", "Tab", "Tab", "space"), "ends the program"),
    ]


def command_line_script(s: Session):
    """With files named on the command line: Convert has the focus, so Enter
    converts them; the notes box, if the run gave notes, closes with Enter
    and gives the focus back to Convert."""
    return [("Enter", s.keys("Return"), "converts the files of the command line"),
            ("Enter if the notes box is open", s.close_notes(), "closes it"),
            ("space", s.keys("space"), "converts them again (focus back on Convert)"),
            ("Enter if the notes box is open", s.close_notes(), "closes it"),
            ("Tab Tab Tab to Exit, space", s.keys("Tab", "Tab", "Tab", "space"),
             "ends the program")]


def play(display: VirtualDisplay, folder: Path, spelled_folder: str, command, env, log,
         steps=script) -> list:
    """Starts the program, gives its main window the keyboard, plays the
    steps; returns one record per step."""
    records = []
    with open(folder / "stdout.txt", "wb") as out:
        program = subprocess.Popen(command, cwd=folder, env=dict(env, DISPLAY=display.name),
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=log)
        try:
            s = Session(display.name, folder, spelled_folder, program)
            main = ""
            if wait_until(lambda: "main" in s.open_windows(), 120):
                main = s.xdotool("search", "--onlyvisible", "--name", WINDOWS["main"]).split()[0]
            if not main:
                return records
            time.sleep(1)
            # The only pointer or window-system act: the keyboard goes to the
            # main window, as after a click on its caption.
            s.xdotool("windowfocus", "--sync", main)
            time.sleep(0.5)
            for label, action, expected in steps(s):
                records.append((label, expected, s.step(action)))
                if not records[-1][2]["running"] or "progress" in records[-1][2]["open"]:
                    break  # ended, or a run that does not end
            try:
                code = program.wait(timeout=20)
            except subprocess.TimeoutExpired:
                code = None
            records.append(("exit code", "1", {"code": code}))
        finally:
            if program.poll() is None:
                program.kill()
                program.wait(timeout=30)
    return records


def compare(results: Results, title: str, linux: list, windows: list):
    if not results.check(f"{title}: both builds start and take keys",
                         len(linux) > 1 and len(windows) > 1,
                         f"{len(linux)} and {len(windows)} steps recorded"):
        return
    for i in range(max(len(linux), len(windows))):
        mine = linux[i] if i < len(linux) else None
        theirs = windows[i] if i < len(windows) else None
        label, expected = (theirs or mine)[0], (theirs or mine)[1]
        results.check(f"{title}: {label}: {expected}",
                      mine is not None and theirs is not None and mine[2] == theirs[2],
                      f"Linux {mine[2] if mine else 'stopped'} vs "
                      f"Wine {theirs[2] if theirs else 'stopped'}")


def run(results: Results, wine: Wine, exe: Path, linux_mipsmith: Path):
    base = Path(tempfile.mkdtemp(prefix="mipsmith-keys-"))
    runtime = base / "runtime"
    runtime.mkdir(mode=0o700)
    builds = [("linux", [str(linux_mipsmith)],
               dict(os.environ, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=str(runtime)), "/",
               lambda path: str(path.resolve())),
              ("wine", [wine.loader, str(exe.resolve())], wine.env, "\\", Wine.windows_path)]
    try:
        runs = {}
        for name, command, env, _, spell in builds:
            folder = base / name
            folder.mkdir()
            for sample in SAMPLES:
                shutil.copy(ROOT / "samples" / sample, folder / sample)
            if name == "wine":
                wine.wait()  # a server of an earlier display's session gone first
            with VirtualDisplay() as display, open(folder / "log.txt", "wb") as log:
                runs[name] = play(display, folder, spell(folder), command, env, log)
        compare(results, "keyboard", runs["linux"], runs["wine"])

        # The command line: a relative name with a space in a folder's name
        # (quoted the platform's way by the starter), plain names of PCX, PNG
        # and TGA images, and arguments that change nothing: a missing file and
        # a folder. Wine traces its message boxes, for the notes' text.
        runs = {}
        for name, command, env, separator, spell in builds:
            folder = base / f"{name}-args"
            (folder / "with space").mkdir(parents=True)
            shutil.copy(ROOT / "samples" / SAMPLES[0], folder / "with space" / SAMPLES[0])
            shutil.copy(ROOT / "samples" / SAMPLES[1], folder / SAMPLES[1])
            for image, data in IMAGE_FILES.items():
                (folder / image).write_bytes(data)
            arguments = [f"with space{separator}{SAMPLES[0]}", SAMPLES[1], *IMAGE_FILES, "missing.pcx",
                         "with space"]
            if name == "wine":
                wine.wait()
                env = dict(env, WINEDEBUG="-all,trace+msgbox")
            with VirtualDisplay() as display, open(folder / "log.txt", "wb") as log:
                runs[name] = play(display, folder, spell(folder), command + arguments, env, log,
                                  command_line_script)
            made = {str(p.relative_to(folder)): kept_digest(p) for p in sorted(folder.rglob("*.m8"))}
            runs[name].append(("M8 files", "written beside their images: those of PCX the same bytes, "
                               "the others the same header, level 0 and colours of level 0", {"made": made}))
        compare(results, "command line", runs["linux"], runs["wine"])
        wanted = [f"with space/{SAMPLES[0]}", *IMAGE_FILES, SAMPLES[1]]
        made = sorted(runs["linux"][-1][2]["made"])
        results.check("command line: an M8 file beside each image named",
                      made == sorted(str(Path(name).with_suffix(".m8")) for name in wanted), f"{made}")
        # Both runs end with a notes box, which the step after each closes.
        noted = [record for record in runs["wine"] if "notes" in record[2].get("appeared", [])]
        boxes = [line for line in (base / "wine-args" / "log.txt").read_bytes().splitlines()
                 if b"MSGBOX_OnInit" in line]
        results.check("command line: each run's notes box notes the transparent pixels",
                      len(noted) == 2 and len(boxes) == 2
                      and all(b"glass.PNG has transparent pixels" in box for box in boxes),
                      f"{len(noted)} notes boxes seen, traced: {boxes!r}")
    finally:
        if os.environ.get("KEEP_KEYBOARD_TEST"):
            print(f"  (kept {base})", flush=True)
        else:
            shutil.rmtree(base, ignore_errors=True)

"""Wine for the suites of vuq.exe: Wine itself, a fresh copy of a pristine
prefix (with Wine's fonts) for every run, the program started in it, and
the probe, a Win32 program of ours that reads and clicks its windows and
the clipboard as Windows programs see them.

A prefix takes Wine about ten seconds to make, so a pristine one is made
once under a root directory (`base`, remade when the Wine version changes)
and every run gets a copy of it that is thrown away afterwards: no run sees
what an earlier one left in the registry, on the clipboard or in the Wine
server.
"""

import contextlib
import fcntl
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

from harness import CAPTION, PATIENCE, Failure, check, wait_for
from harness import desktop as desktops
from harness.program import Program, descriptor_limit

QUIET = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}

# Wine's own fonts (Debian's fonts-wine). The loader does not always look
# where the package puts them, so each prefix gets copies: with Wine's Tahoma
# the program's text measures as it does on Windows.
WINE_FONTS = "/usr/share/wine/fonts"

# The window class of a standard message box.
BOX_CLASS = "#32770"


def find_wine(wine=None):
    for candidate in (wine, shutil.which("wine64"), shutil.which("wine"), "/usr/lib/wine/wine64"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    sys.exit("no Wine found (install Debian's wine64)")


def find_wineserver(wine):
    directory = os.path.dirname(wine)
    for candidate in (os.path.join(directory, "wineserver"), os.path.join(directory, "wineserver64"),
                      shutil.which("wineserver"), "/usr/lib/wine/wineserver"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    sys.exit("no wineserver found next to " + wine)


class Wine:
    """Wine and the prefixes it runs in, all under `root`."""

    def __init__(self, root, wine=None):
        self.root = os.path.abspath(root)
        self.wine = find_wine(wine)
        self.wineserver = find_wineserver(self.wine)
        os.makedirs(self.root, exist_ok=True)

    def environment(self, prefix, display=None):
        env = dict(os.environ, WINEPREFIX=prefix, **QUIET)
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        return env

    def version(self):
        return subprocess.run([self.wine, "--version"], capture_output=True, text=True,
                              env=dict(os.environ, **QUIET)).stdout.strip()

    def base(self):
        """The pristine prefix, made on first use; one maker at a time."""
        base = os.path.join(self.root, "base")
        stamp = os.path.join(self.root, "base.version")
        version = self.version()
        with open(os.path.join(self.root, "base.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if os.path.isdir(base) and os.path.exists(stamp) and open(stamp).read() == version:
                return base
            shutil.rmtree(base, ignore_errors=True)
            making = tempfile.mkdtemp(dir=self.root, prefix="base-making-")
            env = self.environment(making)
            subprocess.run([self.wine, "wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)
            subprocess.run([self.wineserver, "-w"], env=env, check=True)
            fonts = os.path.join(making, "drive_c", "windows", "Fonts")
            for font in glob.glob(os.path.join(WINE_FONTS, "*.ttf")):
                shutil.copy(font, fonts)
            os.rename(making, base)
            with open(stamp, "w") as out:
                out.write(version)
            return base

    @contextlib.contextmanager
    def fresh_prefix(self):
        """A copy of the pristine prefix, removed with its Wine server at the end."""
        base = self.base()
        directory = tempfile.mkdtemp(dir=self.root, prefix="run-")
        prefix = os.path.join(directory, "prefix")
        try:
            subprocess.run(["cp", "-a", base, prefix], check=True)
            yield prefix
        finally:
            # Ends whatever still runs in the prefix, and its server.
            subprocess.run([self.wineserver, "-k"], env=self.environment(prefix), stderr=subprocess.DEVNULL)
            subprocess.run([self.wineserver, "-w"], env=self.environment(prefix), stderr=subprocess.DEVNULL)
            shutil.rmtree(directory, ignore_errors=True)


@contextlib.contextmanager
def session(wine):
    """A display and a fresh Wine prefix of their own for the block; on a
    failure, shows the end of the display's log."""
    with wine.fresh_prefix() as prefix, desktops.session() as desktop:
        yield desktop, prefix


def wine_failed(failure):
    """Why `failure` may be Wine's and not the program's, or None. Wine turns
    a fault in a Windows program's own code into an exception, reported as
    such ("Unhandled page fault", an exit code of 0xC0000005); a Windows
    process that a Unix signal ended is Wine's own failure, seen now and then
    as a process ends."""
    signalled = getattr(failure, "signalled", None)
    return f"Wine itself ended {', '.join(signalled)}" if signalled else None


def rect(json_rect):
    return (json_rect["left"], json_rect["top"], json_rect["width"], json_rect["height"])


def control(state, window_class):
    return next(c for c in state["controls"] if c["class"].lower() == window_class.lower())


class Windows(Program):
    """Wine in a fresh prefix on the desktop's display, the program started
    in it, and the probe that reads and clicks its windows."""

    def __init__(self, desktop, wine, prefix, program, probe):
        """`program` is copied into a directory of its own; None leaves
        starting it to the caller."""
        super().__init__(desktop, program, "vuq.exe")
        self.wine = wine
        self.probe_exe = probe
        desktop.env.update(wine.environment(prefix, desktop.env["DISPLAY"]))

    def start(self, *launcher, descriptors=None):
        """Starts the copy of vuq.exe, through `start` options when given;
        `descriptors` is the soft and hard limit on open descriptors of Wine
        and of the Wine server it starts (None leaves the desktop's)."""
        command = [self.wine.wine, self.path]
        if launcher:
            command = [self.wine.wine, "start", *launcher, "/wait", "/unix", self.path]
        self.process = self.desktop.start(command, cwd=self.directory, preexec_fn=descriptor_limit(descriptors),
                                          output=self.output())
        return self

    def wait_for_wine(self):
        """Waits until every Windows process of the prefix has ended."""
        subprocess.run([self.wine.wineserver, "-w"], env=self.desktop.env, timeout=PATIENCE * 3)

    def probe(self, *arguments):
        """The probe's answer, or None when the window in question is not there."""
        # Into a file, not a pipe: Wine processes that the probe may start
        # (the Wine server, explorer.exe) keep its standard handles open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            process = subprocess.Popen([self.wine.wine, self.probe_exe, *arguments], env=self.desktop.env,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            try:
                code = process.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise Failure(f"probe {' '.join(arguments)} did not end") from None
            out.seek(0)
            err.seek(0)
            lines = out.read().decode("utf-8").splitlines()
            # The probe's own last line says what it meant; Wine itself may
            # fail as the process ends (an assertion of the loader's, a
            # signal), after the probe has done its work and said so.
            said = lines[-1].split() if lines else []
            if len(said) == 2 and said[0] == "exit" and said[1].isdigit() and int(said[1]) != code:
                print(f"probe {' '.join(arguments)} said exit {said[1]}, and Wine ended it with {code}: "
                      f"{err.read().decode(errors='replace').strip()[-300:]}", file=sys.stderr)
                code = int(said[1])
                err.seek(0)
            if code == 2:
                return None
            check(code == 0 and len(lines) == 2,
                  f"probe {' '.join(arguments)}: {err.read().decode(errors='replace').strip()}")
            return json.loads(lines[0])

    def clipboard(self):
        """The clipboard's Unicode text as Windows programs see it."""
        return self.probe("clipboard")["text"]

    def own_clipboard(self, text):
        """Another Windows program (the probe) puts `text` on the clipboard.
        It is not left to an X program, as on Linux: Wine's import of an X
        program's clipboard can leave its clipboard thread deaf for good, and
        every later reading of the clipboard waits on it for ever."""
        check(self.probe("set-clipboard", text) == {"set": True},
              f"the probe could not put {text!r} on the clipboard")

    def x_clipboard_becomes(self, text):
        """Wine hands the clipboard to X a moment after a Windows program has
        set it, so the X side is waited for."""
        seen = []
        try:
            wait_for(f"X to see {text!r} on the clipboard", lambda: seen.append(self.desktop.clipboard()) or
                     seen[-1] == text)
        except Failure as failure:
            raise Failure(f"{failure}; it shows {seen[-1]!r}") from None

    @contextlib.contextmanager
    def clipboard_held(self):
        """Another Windows program holding the clipboard open, until the end of the block."""
        with tempfile.TemporaryFile() as out:
            holder = subprocess.Popen([self.wine.wine, self.probe_exe, "hold-clipboard", str(int(PATIENCE * 1000))],
                                      env=self.desktop.env, stdin=subprocess.DEVNULL, stdout=out,
                                      stderr=subprocess.DEVNULL)
            try:
                wait_for("the probe to hold the clipboard", lambda: out.seek(0) == 0 and b'"held":true' in out.read())
                yield
            finally:
                holder.kill()  # its Windows process goes with it, and so does its hold
                holder.wait()

    def state(self):
        """The main window as Windows reports it, once it shows."""
        return wait_for("the main window", lambda: self.probe("state"))

    def x_window(self):
        """The X window of the main window, once openbox has framed it."""
        windows = wait_for("the main window on X", lambda: self.desktop.visible_windows(CAPTION))
        check(len(windows) == 1, f"one main window expected on X, found {len(windows)}")
        window = windows[0]
        wait_for("openbox's frame", lambda: self.desktop.cardinals(window, "_NET_FRAME_EXTENTS"))
        return window

    def click_check_box(self, state):
        """A real mouse click on CheckBox1's indicator, at the left of its rectangle."""
        origin = state["window"]["client_origin"]
        box = control(state, "Button")["rect"]
        self.desktop.click(origin[0] + box["left"] + 7, origin[1] + box["top"] + box["height"] // 2)

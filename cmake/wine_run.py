#!/usr/bin/env python3
"""Runs a cross-built Windows program under Wine, in a Wine prefix of its own.

Usage: wine_run.py [--wine WINE] [--root DIR] PROGRAM [ARGUMENTS...]

This is the build's CMAKE_CROSSCOMPILING_EMULATOR, so `ctest` runs the test
executables through it; the end-to-end script imports it for its prefixes.

A prefix takes Wine about ten seconds to make, so a pristine one is made
once under DIR (`base`, remade when the Wine version changes) and every run
gets a copy of it that is thrown away afterwards: no run sees what an
earlier one left in the registry, on the clipboard or in the Wine server.
Unless DISPLAY is given in the environment as VUQ_WINE_DISPLAY, the run gets
an Xvfb display of its own, so that programs which make windows work and no
window lands on the developer's desktop. The exit code is the program's.
"""

import argparse
import contextlib
import fcntl
import glob
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile

QUIET = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}

# Wine's own fonts (Debian's fonts-wine). The loader does not always look
# where the package puts them, so each prefix gets copies: with Wine's Tahoma
# the program's text measures as it does on Windows.
WINE_FONTS = "/usr/share/wine/fonts"


def find_wine(wine=None):
    for candidate in (wine, shutil.which("wine64"), shutil.which("wine"), "/usr/lib/wine/wine64"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    sys.exit("wine_run.py: no Wine found (install Debian's wine64)")


def find_wineserver(wine):
    directory = os.path.dirname(wine)
    for candidate in (os.path.join(directory, "wineserver"), os.path.join(directory, "wineserver64"),
                      shutil.which("wineserver"), "/usr/lib/wine/wineserver"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    sys.exit("wine_run.py: no wineserver found next to " + wine)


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
def private_display(log=subprocess.DEVNULL):
    """An Xvfb display of its own (Xvfb picks a free number); None without Xvfb."""
    xvfb = shutil.which("Xvfb")
    if not xvfb:
        yield None
        return
    # -noreset: a server that resets when its last client leaves reports its
    # display again on the pipe, closed by then, and dies.
    read_end, write_end = os.pipe()
    server = subprocess.Popen([xvfb, "-displayfd", str(write_end), "-noreset", "-screen", "0", "1280x800x24",
                               "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log,
                              stderr=log)
    os.close(write_end)
    try:
        number = os.read(read_end, 64).decode().strip() if select.select([read_end], [], [], 20)[0] else ""
        os.close(read_end)
        yield ":" + number if number.isdigit() else None
    finally:
        server.kill()
        server.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--wine")
    parser.add_argument("--root", default=os.path.join(tempfile.gettempdir(), "vuq-wine-" + str(os.getuid())))
    parser.add_argument("program")
    parser.add_argument("arguments", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    # A time-out in ctest ends this script with SIGTERM; clean up all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    wine = Wine(options.root, options.wine)
    with contextlib.ExitStack() as stack:
        display = os.environ.get("VUQ_WINE_DISPLAY") or stack.enter_context(private_display())
        prefix = stack.enter_context(wine.fresh_prefix())
        result = subprocess.run([wine.wine, options.program, *options.arguments],
                                env=wine.environment(prefix, display))
    sys.exit(result.returncode)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs a cross-built Windows program under Wine, in a Wine prefix of its own.

Usage: wine_run.py [--wine WINE] [--root DIR] PROGRAM [ARGUMENTS...]

This is the build's CMAKE_CROSSCOMPILING_EMULATOR, so `ctest` runs the test
executables through it. The prefixes are the end-to-end harness's
(tests/e2e/harness/wine.py): every run gets a fresh copy of a pristine prefix
made once under DIR. Unless DISPLAY is given in the environment as
VUQ_WINE_DISPLAY, the run gets an Xvfb display of its own, so that programs
which make windows work and no window lands on the developer's desktop. The
exit code is the program's.
"""

import argparse
import contextlib
import os
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness.desktop import bare_display  # noqa: E402
from harness.wine import Wine  # noqa: E402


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
        display = os.environ.get("VUQ_WINE_DISPLAY") or stack.enter_context(bare_display())
        prefix = stack.enter_context(wine.fresh_prefix())
        result = subprocess.run([wine.wine, options.program, *options.arguments],
                                env=wine.environment(prefix, display))
    sys.exit(result.returncode)


if __name__ == "__main__":
    main()

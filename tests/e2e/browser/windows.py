#!/usr/bin/env python3
"""Web pages cannot send codes to the Windows program: vuq.exe under Wine,
with Chromium's and Firefox's pages aimed at it (web_pages.py).

Usage: windows.py WINE PREFIX_ROOT VUQ_EXE PROBE_EXE {chromium|firefox}
"""

import os

from harness import CAPTION, check, runner
from harness import wine as wines

from web_pages import require_own_network, web_pages_cannot_send_codes


class Program:
    """vuq.exe in a fresh prefix; Edit1 and the clipboard are read by the
    probe, which is also the other program that puts text there."""

    def __init__(self, windows):
        self.windows = windows.start()
        self.windows.state()

    def tick_auto_copy(self):
        check(self.windows.probe("click-check") == {"checked": True}, "BM_CLICK did not tick the check box")

    def clipboard(self):
        return self.windows.clipboard()

    def own_clipboard(self, text):
        self.windows.own_clipboard(text)

    def edit_text(self):
        return self.windows.probe("state")["edit"]

    def close(self):
        check(self.windows.probe("close", CAPTION), "no window to close")
        return self.windows.exit_code()


def case_chromium(desktop, windows):
    web_pages_cannot_send_codes(Program(windows), "chromium", desktop.directory)


def case_firefox(desktop, windows):
    web_pages_cannot_send_codes(Program(windows), "firefox", desktop.directory)


def run(case, wine, root, program, probe):
    require_own_network()
    wine = wines.Wine(root, wine)
    with wines.session(wine) as (desktop, prefix):
        case(desktop, wines.Windows(desktop, wine, prefix, os.path.abspath(program), os.path.abspath(probe)))


if __name__ == "__main__":
    runner.main(["WINE", "PREFIX_ROOT", "VUQ_EXE", "PROBE_EXE"], runner.cases(globals()), run,
                again_when=wines.wine_failed)

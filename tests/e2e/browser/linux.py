#!/usr/bin/env python3
"""Web pages cannot send codes to the Linux program: vuq under Xvfb and
openbox, with Chromium's and Firefox's pages aimed at it (web_pages.py).

Usage: linux.py PATH_TO_VUQ {chromium|firefox}
"""

import os

from harness import runner, wait_for
from harness import desktop as desktops
from harness.program import EDIT_BOX, Vuq, click_check_box, click_design_point

from web_pages import require_own_network, web_pages_cannot_send_codes


class Program:
    """vuq on the desktop; Edit1 is read by selecting and copying it."""

    def __init__(self, desktop, program):
        self.desktop = desktop
        self.vuq = Vuq(desktop, program).start()
        self.window = self.vuq.main_window()

    def tick_auto_copy(self):
        click_check_box(self.desktop, self.window, self.vuq, b"1\r\n")

    def clipboard(self):
        return self.desktop.clipboard()

    def own_clipboard(self, text):
        self.desktop.own_clipboard(text)

    def edit_text(self):
        """Edit1's text, as a person copies it out; a "#" typed at its end
        first makes the copy differ from anything on the clipboard, also
        when Edit1 is empty, and is taken away again."""
        self.own_clipboard("before Edit1 is copied")
        click_design_point(self.desktop, self.window, EDIT_BOX)
        self.desktop.keys(self.window, "End", "numbersign", "ctrl+a", "ctrl+c")
        copied = wait_for("Edit1's text on the clipboard",
                          lambda: (text := self.clipboard()) and text.endswith("#") and text)
        self.desktop.keys(self.window, "End", "BackSpace")
        return copied[:-1]

    def close(self):
        self.desktop.keys(self.window, "alt+F4")
        return self.vuq.exit_code()


def case_chromium(desktop, program):
    web_pages_cannot_send_codes(Program(desktop, program), "chromium", desktop.directory)


def case_firefox(desktop, program):
    web_pages_cannot_send_codes(Program(desktop, program), "firefox", desktop.directory)


def run(case, program):
    require_own_network()
    with desktops.session() as desktop:
        case(desktop, os.path.abspath(program))


if __name__ == "__main__":
    runner.main(["PATH_TO_VUQ"], runner.cases(globals()), run)

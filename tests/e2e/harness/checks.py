"""Checks that suites on both systems make the same way."""

import time

from harness import check, wait_for
from harness.senders import scan

codes = iter(range(1, 1000))


def expect_auto_copy(desktop, on):
    """Scans a fresh code: with auto-copy on it replaces the clipboard,
    with it off the clipboard keeps what another program put there.
    `desktop` is whatever has that other program and reads the clipboard:
    the X desktop, or Windows under Wine (harness.wine.Windows)."""
    code = f"0019050095401{next(codes)}"
    desktop.own_clipboard(f"held before scan {code}")
    check(scan(code) == "OK", f"scan {code} not answered OK")
    expected = code if on else f"held before scan {code}"
    check(desktop.clipboard() == expected,
          f"auto-copy should be {'on' if on else 'off'}: the clipboard holds {desktop.clipboard()!r}")


def check_during_flood(desktop, flood, click, close, edit_area):
    """What a person does while `flood` runs: a click on CheckBox1 2 s in
    saves the option before the flood ends, Edit1 shows changing codes, and
    Alt+F4 ends the program. `click()` clicks the box and returns a function
    that tells whether the settings file holds "1"; `close()` sends Alt+F4
    and returns the exit code; `edit_area` is Edit1's rectangle on the screen."""
    flood.at(2)
    check(flood.running(), "the flood ended before the click")
    saved = click()
    wait_for("the settings file to hold the click", saved, patience=flood.ends - time.monotonic())
    check(flood.running(), "the settings file was written only after the flood")
    first = desktop.screenshot(*edit_area)
    time.sleep(1)
    second = desktop.screenshot(*edit_area)
    check(flood.running(), "the flood ended before the second picture of Edit1")
    check(first != second, "Edit1 looked the same 1 s apart during the flood: it does not repaint")
    code = close()
    check(code == 0, f"exit code after Alt+F4 during the flood is {code}, not 0")
    check(flood.running(), "the program ended only after the flood")

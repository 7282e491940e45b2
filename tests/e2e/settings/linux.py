#!/usr/bin/env python3
"""The settings file with the real Linux program, under Xvfb and openbox.

Usage: linux.py PATH_TO_VUQ CASE

Each case runs copies of the built vuq from directories of their own, so
that vuq.ini lands beside them, and reads the outcome from outside: the
file's bytes, the clipboard after a scan (auto-copy on or off) and the text
of any error box. The desktop, the program, the scans and the clipboard
come from the harness (tests/e2e/harness).
"""

import os
import re
import stat

from harness import CAPTION, check, read_bytes, runner, wait_for
from harness import desktop as desktops
from harness.checks import expect_auto_copy
from harness.program import Vuq, click_check_box

# An unprivileged user, for the one case that root would see through.
UNPRIVILEGED_ID = 65534

directories = iter(range(1, 1000))

# A settings file far larger than any first line, sparse on the disk.
HUGE_FILE = 300 * 1024 * 1024


def started(desktop, program, settings):
    """A copy started with `settings` as its file (None: no file), once its
    main window shows, which is after the option was restored."""
    vuq = Vuq(desktop, program, f"app-{next(directories)}", settings)
    vuq.start()
    vuq.main_window()
    return vuq


# Ctrl+C copies a message box as caption, text and buttons.
BOX = re.compile(r"-{27}\n" + CAPTION + r"\n-{27}\n(.*)\n-{27}\nOK   \n-{27}\n", re.S)


def box_text(desktop, box):
    desktop.own_clipboard("before the box was copied")
    desktop.keys(box, "ctrl+c")
    copied = wait_for("the box's text on the clipboard",
                      lambda: (text := desktop.clipboard()) != "before the box was copied" and text)
    match = BOX.fullmatch(copied)
    check(match, f"not a copied message box:\n{copied}")
    return match.group(1)


# --- The cases ------------------------------------------------------------------


def case_no_file(desktop, program):
    """No settings file: the box starts unticked and nothing is written."""
    vuq = started(desktop, program, None)
    check(vuq.settings_bytes() is None, "a settings file was created at start")
    expect_auto_copy(desktop, on=False)
    check(vuq.settings_bytes() is None, "a settings file was created by a scan")


def case_restores_one(desktop, program):
    """"1" without a line break, and "1" after the UTF-8 mark, tick the box,
    and ticking writes the file again as 31 0D 0A."""
    for settings in (b"1", b"\xef\xbb\xbf1"):
        vuq = started(desktop, program, settings)
        check(vuq.settings_bytes() == b"1\r\n", f"{settings!r}: the file now holds {vuq.settings_bytes()!r}")
        expect_auto_copy(desktop, on=True)
        vuq.stop()


def case_not_one(desktop, program):
    """"0", "true" and " 1" leave the box unticked and the file as it was."""
    for settings in (b"0", b"true", b" 1"):
        vuq = started(desktop, program, settings)
        check(vuq.settings_bytes() == settings, f"{settings!r} was rewritten as {vuq.settings_bytes()!r}")
        expect_auto_copy(desktop, on=False)
        vuq.stop()


def case_tick_and_untick(desktop, program):
    """Ticking and then unticking with the mouse leaves 30 0D 0A."""
    vuq = started(desktop, program, None)
    window = vuq.main_window()
    click_check_box(desktop, window, vuq, b"1\r\n")
    expect_auto_copy(desktop, on=True)
    click_check_box(desktop, window, vuq, b"0\r\n")
    expect_auto_copy(desktop, on=False)
    check(vuq.settings_bytes() == b"0\r\n", f"the file holds {vuq.settings_bytes()!r}")


def case_read_only(desktop, program):
    """A read-only file holding "1": at every start the error box says the
    file cannot be created, and the box is ticked all the same.

    Root may write any file, so as root the program runs as an unprivileged
    user, for whom a file of mode 0444 in a directory it does not own is
    read-only."""
    vuq = Vuq(desktop, program, "app", b"1")
    os.chmod(vuq.settings, 0o444)
    run_as = ()
    if os.geteuid() == 0:
        os.chmod(desktop.directory, 0o755)
        home = os.path.join(desktop.directory, "home-unprivileged")
        os.mkdir(home, 0o700)
        os.chown(home, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
        run_as = ("setpriv", f"--reuid={UNPRIVILEGED_ID}", f"--regid={UNPRIVILEGED_ID}", "--clear-groups",
                  "env", f"HOME={home}", f"XDG_RUNTIME_DIR={home}")
    expected = f'Cannot create file "{vuq.settings}". Permission denied.'
    for start in (1, 2):
        vuq.start(run_as)
        # The box comes while the window is being created, before it shows.
        box = wait_for("the error box", lambda: desktop.visible_windows(CAPTION))[0]
        text = box_text(desktop, box)
        check(text == expected, f"start {start}: the box says {text!r}, not {expected!r}")
        desktop.keys(box, "Return")
        vuq.main_window()
        expect_auto_copy(desktop, on=True)
        check(vuq.settings_bytes() == b"1", f"start {start}: the read-only file now holds {vuq.settings_bytes()!r}")
        vuq.stop()


def case_not_a_file(desktop, program):
    """A pipe without a writer, a link to /dev/zero and a link to a pipe as
    the settings file: the error box of a failed open comes at once, the
    window follows with the box unticked, scans go on, and the pipe stays."""
    elsewhere = os.path.join(desktop.directory, "pipe")
    os.mkfifo(elsewhere)
    for name, make in (("a pipe", lambda path: os.mkfifo(path)),
                       ("a link to /dev/zero", lambda path: os.symlink("/dev/zero", path)),
                       ("a link to a pipe", lambda path: os.symlink(elsewhere, path))):
        vuq = Vuq(desktop, program, f"app-{next(directories)}")
        make(vuq.settings)
        vuq.start()
        box = wait_for("the error box", lambda: desktop.visible_windows(CAPTION))[0]
        text = box_text(desktop, box)
        expected = f'Cannot open file "{vuq.settings}". Operation not supported.'
        check(text == expected, f"{name}: the box says {text!r}, not {expected!r}")
        desktop.keys(box, "Return")
        vuq.main_window()
        expect_auto_copy(desktop, on=False)
        check(vuq.process.poll() is None, f"{name}: the program ended")
        kind = os.lstat(vuq.settings).st_mode
        check(stat.S_ISLNK(kind) or stat.S_ISFIFO(kind), f"{name}: the settings path was replaced")
        vuq.stop()


def case_huge_file(desktop, program):
    """A 300 MB file whose first line is "1" ticks the box, and the save that
    follows leaves 31 0D 0A; one whose first line is "0" stays as it was."""
    for first_line, on in ((b"1", True), (b"0", False)):
        vuq = Vuq(desktop, program, f"app-{next(directories)}", first_line + b"\r\n")
        os.truncate(vuq.settings, HUGE_FILE)
        vuq.start()
        vuq.main_window()
        expect_auto_copy(desktop, on=on)
        if on:
            check(vuq.settings_bytes() == b"1\r\n", f"the file was not saved again: {os.path.getsize(vuq.settings)} bytes")
        else:
            check(os.path.getsize(vuq.settings) == HUGE_FILE, "the file with 0 was rewritten")
        vuq.stop()


def case_symbolic_link(desktop, program):
    """A link to a file holding "1" elsewhere: the box is ticked, and each
    save replaces the file the link leads to, while the link stays."""
    target = os.path.join(desktop.directory, "kept-elsewhere.ini")
    with open(target, "wb") as file:
        file.write(b"1")
    vuq = Vuq(desktop, program, "app")
    os.symlink(target, vuq.settings)
    vuq.start()
    window = vuq.main_window()
    check(read_bytes(target) == b"1\r\n", f"the restore's save left {read_bytes(target)!r} in the link's file")
    expect_auto_copy(desktop, on=True)
    click_check_box(desktop, window, vuq, b"0\r\n")
    expect_auto_copy(desktop, on=False)
    check(os.path.islink(vuq.settings) and os.readlink(vuq.settings) == target, "the link itself was replaced")
    check(sorted(os.listdir(vuq.directory)) == ["vuq", "vuq.ini"], f"left in the folder: {os.listdir(vuq.directory)}")


def run(case, program):
    with desktops.session() as desktop:
        case(desktop, os.path.abspath(program))


if __name__ == "__main__":
    runner.main(["PATH_TO_VUQ"], runner.cases(globals()), run)

#!/usr/bin/env python3
"""The settings file with the real vuq.exe, under Wine on Xvfb and openbox.

Usage: windows.py WINE PREFIX_ROOT VUQ_EXE PROBE_EXE HOLD_OPEN_EXE CASE

Each case runs a copy of vuq.exe from a directory of its own, so that
vuq.ini lands beside it, and starts it once per settings file it tries. It
reads the outcome from outside: the probe for the check box and the error
box, the file's bytes, and the clipboard after a scan, as Windows programs
see it (the probe is also the other program that puts text there). Wine,
its prefixes, the probe and the desktop come from the harness
(tests/e2e/harness).
"""

import os
import stat
import subprocess

from harness import CAPTION, PATIENCE, check, read_bytes, runner, wait_for
from harness import wine as wines
from harness.checks import expect_auto_copy

# A settings file far larger than any first line, sparse on the disk.
HUGE_FILE = 300 * 1024 * 1024


class Settings:
    """vuq.exe in its directory, the settings file beside it, and the
    helpers that start it on a given file and end it again."""

    def __init__(self, windows):
        self.windows = windows
        self.path = os.path.join(windows.directory, "vuq.ini")

    def write(self, content):
        """Puts `content` in the file; None removes it."""
        if content is None:
            if os.path.exists(self.path):
                os.remove(self.path)
        else:
            with open(self.path, "wb") as file:
                file.write(content)

    def content(self):
        return read_bytes(self.path)

    def windows_path(self):
        """The file's path as vuq.exe sees it: Wine's drive Z: is the root."""
        return "Z:" + self.path.replace("/", "\\")

    def start(self):
        self.windows.start()

    def main_window(self):
        """The probe's view of the main window once it shows, which is after
        the option was restored."""
        return self.windows.state()

    def checked(self):
        return self.main_window()["checked"]

    def close(self):
        check(self.windows.probe("close", CAPTION), "no main window to close")
        check(self.windows.exit_code() == 0, "closing the window did not end the program with exit code 0")

    def error_box(self):
        """The text of the standard error box, once it shows."""
        box = wait_for("the error box", lambda: self.windows.probe("box", CAPTION))
        check(box["box"]["class"] == wines.BOX_CLASS and box["buttons"] == ["OK"], f"not a box with OK: {box}")
        return box["text"]

    def press_ok(self):
        check(self.windows.probe("press-ok", CAPTION), "no box to press OK in")

    def click_check_box(self, expected_content):
        """Clicks CheckBox1 with the mouse; the probe and the saved file show
        that the click took."""
        state = self.main_window()
        was = state["checked"]
        self.windows.click_check_box(state)
        wait_for("the click to change the check box", lambda: self.checked() != was)
        wait_for(f"the settings file to hold {expected_content!r}", lambda: self.content() == expected_content)


# --- The cases ------------------------------------------------------------------


def case_no_file(desktop, settings, holder):
    """No settings file: the box starts unticked and nothing is written."""
    settings.start()
    check(not settings.checked(), "the box is ticked")
    check(settings.content() is None, "a settings file was created at start")
    expect_auto_copy(settings.windows, on=False)
    check(settings.content() is None, "a settings file was created by a scan")
    settings.close()


def case_restores_one(desktop, settings, holder):
    """"1" without a line break, and "1" after the UTF-8 mark, tick the box,
    and ticking writes the file again as 31 0D 0A."""
    for content in (b"1", b"\xef\xbb\xbf1"):
        settings.write(content)
        settings.start()
        check(settings.checked(), f"{content!r}: the box is not ticked")
        check(settings.content() == b"1\r\n", f"{content!r}: the file now holds {settings.content()!r}")
        expect_auto_copy(settings.windows, on=True)
        settings.close()


def case_not_one(desktop, settings, holder):
    """"0", "true" and " 1" leave the box unticked and the file as it was."""
    for content in (b"0", b"true", b" 1"):
        settings.write(content)
        settings.start()
        check(not settings.checked(), f"{content!r}: the box is ticked")
        check(settings.content() == content, f"{content!r} was rewritten as {settings.content()!r}")
        settings.close()


def case_tick_and_untick(desktop, settings, holder):
    """Ticking and then unticking with the mouse leaves 30 0D 0A."""
    settings.start()
    settings.click_check_box(b"1\r\n")
    expect_auto_copy(settings.windows, on=True)
    settings.click_check_box(b"0\r\n")
    expect_auto_copy(settings.windows, on=False)
    check(not settings.checked() and settings.content() == b"0\r\n", f"the file holds {settings.content()!r}")
    settings.close()


def case_read_only(desktop, settings, holder):
    """A read-only file holding "1": at every start the error box says the
    file cannot be created, and the box is ticked all the same.

    Wine run by root writes read-only (and hidden) files anyway, so as root
    the file is made immutable (chattr +i), which stops root too."""
    settings.write(b"1")
    as_root = os.geteuid() == 0
    if as_root:
        made = subprocess.run(["chattr", "+i", settings.path], capture_output=True, text=True)
        check(made.returncode == 0, f"cannot make the file immutable here: {made.stderr.strip()}")
    else:
        os.chmod(settings.path, 0o444)
    try:
        expected = f'Cannot create file "{settings.windows_path()}". Access denied.'
        for start in (1, 2):
            settings.start()
            text = settings.error_box()
            check(text == expected, f"start {start}: the box says {text!r}, not {expected!r}")
            settings.press_ok()
            check(settings.checked(), f"start {start}: the box is not ticked")
            expect_auto_copy(settings.windows, on=True)
            check(settings.content() == b"1", f"start {start}: the file now holds {settings.content()!r}")
            settings.close()
    finally:
        if as_root:
            subprocess.run(["chattr", "-i", settings.path], check=False)


def case_held_open(desktop, settings, holder):
    """A file that another program holds open for writing cannot be read:
    the error box says so with the system's reason as it gives it, and the
    box stays unticked."""
    settings.write(b"1")
    # The prefix's server first, so that it does not inherit the holder's pipes.
    settings.windows.probe("windows", CAPTION)
    holding = subprocess.Popen([settings.windows.wine.wine, holder, settings.path], env=desktop.env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        answer = holding.stdout.readline().decode().strip()
        check(answer == "held", f"the file could not be held open: {answer!r}")
        settings.start()
        text = settings.error_box()
        prefix = f'Cannot open file "{settings.windows_path()}". '
        check(text.startswith(prefix), f"the box says {text!r}")
        reason = text[len(prefix):]
        # As the system gives it: its text ends with a period and a line
        # break, and the box adds no period after a line break.
        check(len(reason) > 3 and reason.endswith(".\r\n"), f"the reason is not as the system gives it: {reason!r}")
        settings.press_ok()
        check(not settings.checked(), "the box is ticked")
        expect_auto_copy(settings.windows, on=False)
        settings.close()
    finally:
        holding.stdin.close()
        holding.wait(timeout=PATIENCE)
    check(settings.content() == b"1", f"the file now holds {settings.content()!r}")


def case_not_a_file(desktop, settings, holder):
    """A pipe without a writer and a link to /dev/zero as the settings file.
    Wine shows Windows programs neither as a file (GetFileAttributesW finds
    nothing there), so the window comes with the box unticked and no error
    box; scans go on, and the pipe stays."""
    elsewhere = os.path.join(desktop.directory, "pipe")
    os.mkfifo(elsewhere)
    for name, make in (("a pipe", lambda path: os.mkfifo(path)),
                       ("a link to /dev/zero", lambda path: os.symlink("/dev/zero", path)),
                       ("a link to a pipe", lambda path: os.symlink(elsewhere, path))):
        settings.write(None)
        make(settings.path)
        settings.start()
        check(not settings.checked(), f"{name}: the box is ticked")
        check(settings.windows.probe("box", CAPTION) is None, f"{name}: an error box shows")
        expect_auto_copy(settings.windows, on=False)
        kind = os.lstat(settings.path).st_mode
        check(stat.S_ISLNK(kind) or stat.S_ISFIFO(kind), f"{name}: the settings path was replaced")
        settings.close()
        os.remove(settings.path)


def case_huge_file(desktop, settings, holder):
    """A 300 MB file whose first line is "1" ticks the box, and the save that
    follows leaves 31 0D 0A; one whose first line is "0" stays as it was."""
    for first_line, on in ((b"1", True), (b"0", False)):
        settings.write(first_line + b"\r\n")
        os.truncate(settings.path, HUGE_FILE)
        settings.start()
        check(settings.checked() == on, f"{first_line!r}: the box is {'not ' if on else ''}ticked")
        expect_auto_copy(settings.windows, on=on)
        if on:
            check(settings.content() == b"1\r\n", f"not saved again: {os.path.getsize(settings.path)} bytes")
        else:
            check(os.path.getsize(settings.path) == HUGE_FILE, "the file with 0 was rewritten")
        settings.close()


def case_symbolic_link(desktop, settings, holder):
    """A link to a file holding "1" elsewhere: the box is ticked, and each
    save replaces the file the link leads to, while the link stays."""
    target = os.path.join(desktop.directory, "kept-elsewhere.ini")
    with open(target, "wb") as file:
        file.write(b"1")
    os.symlink(target, settings.path)
    settings.start()
    check(settings.checked(), "the box is not ticked")
    check(read_bytes(target) == b"1\r\n", f"the restore's save left {read_bytes(target)!r} in the link's file")
    settings.click_check_box(b"0\r\n")
    expect_auto_copy(settings.windows, on=False)
    check(os.path.islink(settings.path) and os.readlink(settings.path) == target, "the link itself was replaced")
    check(sorted(os.listdir(settings.windows.directory)) == ["vuq.exe", "vuq.ini"],
          f"left in the folder: {os.listdir(settings.windows.directory)}")
    settings.close()


def run(case, wine, root, program, probe, holder):
    """One case on a display and in a prefix of its own."""
    wine = wines.Wine(root, wine)
    program, probe, holder = (os.path.abspath(path) for path in (program, probe, holder))
    with wines.session(wine) as (desktop, prefix):
        case(desktop, Settings(wines.Windows(desktop, wine, prefix, program, probe)), holder)


if __name__ == "__main__":
    runner.main(["WINE", "PREFIX_ROOT", "VUQ_EXE", "PROBE_EXE", "HOLD_OPEN_EXE"], runner.cases(globals()), run,
                again_when=wines.wine_failed)

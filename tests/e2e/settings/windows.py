#!/usr/bin/env python3
"""The settings file with the real vuq.exe, under Wine on Xvfb and openbox.

Usage: windows.py WINE VUQ_EXE PROBE_EXE HOLD_OPEN_EXE TEMPLATE_DIR CASE

Each case runs copies of vuq.exe from directories of their own, so that
vuq.ini lands beside them, in a Wine prefix of its own (copied from one made
once in TEMPLATE_DIR), and reads the outcome from outside: the probe for the
check box and the error box, the file's bytes, and the clipboard after a
scan. The desktop, the scans and the clipboard come from the Linux
end-to-end suite (tests/e2e/linux/vuq_e2e.py).
"""

import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "linux"))
import vuq_e2e  # noqa: E402
from vuq_e2e import CAPTION, PATIENCE, Failure, check, scan, wait_for  # noqa: E402

BOX_CLASS = "#32770"


class Wine:
    """A Wine prefix of this run's own on the desktop's display, and the
    probe that reads and clicks the windows in it."""

    def __init__(self, desktop, wine, probe, holder, template):
        self.desktop = desktop
        self.wine = wine
        self.probe_exe = probe
        self.holder_exe = holder
        prefix = os.path.join(desktop.directory, "prefix")
        desktop.env.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                           PATH=os.path.dirname(os.path.realpath(wine)) + os.pathsep + desktop.env["PATH"])
        make_template(desktop.env, wine, template)
        subprocess.run(["cp", "-a", template, prefix], check=True)
        desktop.env["WINEPREFIX"] = prefix

    def start(self, *command, **options):
        return self.desktop.start([self.wine, *command], **options)

    def probe(self, *arguments):
        """The probe's answer as a dict, or None when the window in question
        is not there. A probe that only reads is run once more if it hangs
        (seen under Wine on a busy machine); one that acts is not."""
        command = [self.wine, self.probe_exe, *arguments]
        try:
            result = subprocess.run(command, env=self.desktop.env, capture_output=True, text=True,
                                    timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            if arguments[0] not in ("state", "box", "windows"):
                raise Failure(f"probe {' '.join(arguments)} did not end") from None
            result = subprocess.run(command, env=self.desktop.env, capture_output=True, text=True,
                                    timeout=PATIENCE)
        if result.returncode == 2:
            return None
        check(result.returncode == 0, f"probe {' '.join(arguments)}: {result.stderr.strip()}")
        return json.loads(result.stdout)

    def windows_path(self, path):
        return subprocess.run([self.wine, "winepath", "-w", path], env=self.desktop.env, capture_output=True,
                              text=True, check=True, timeout=PATIENCE).stdout.strip()

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.desktop.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.desktop.env, stderr=subprocess.DEVNULL)


def make_template(env, wine, template):
    """Makes the template prefix once (it takes some ten seconds); parallel
    runs wait for the first one."""
    with open(template + ".lock", "w", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.isdir(template):
            return
        building = template + ".new"
        shutil.rmtree(building, ignore_errors=True)
        build_env = dict(env, WINEPREFIX=building)
        build_env.pop("DISPLAY", None)
        subprocess.run([wine, "wineboot", "-i"], env=build_env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        subprocess.run(["wineserver", "-w"], env=build_env, check=True)
        os.rename(building, template)


class Copy:
    """A copy of vuq.exe in a directory of its own, with the settings file
    given before it starts."""

    def __init__(self, wine, program, name, settings=None):
        self.wine = wine
        self.directory = os.path.join(wine.desktop.directory, name)
        os.mkdir(self.directory)
        self.path = os.path.join(self.directory, "vuq.exe")
        shutil.copy2(program, self.path)
        self.settings = os.path.join(self.directory, "vuq.ini")
        if settings is not None:
            with open(self.settings, "wb") as file:
                file.write(settings)
        self.process = None

    def start(self):
        """Starts the copy and returns once it shows a window (the main one,
        or an error box while the main one is being created). A probe run
        while vuq.exe is still starting up can hang, so the first sign is
        read from the X side."""
        self.process = self.wine.start(self.path, cwd=self.directory)
        wait_for("a window of vuq.exe", lambda: self.wine.desktop.visible_windows(CAPTION))

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.wine.close()

    def main_window(self):
        """The probe's view of the main window, once it shows (which is after
        the option was restored)."""
        return wait_for("the main window", lambda: (state := self.wine.probe("state")) and
                        state["window"]["visible"] and state)

    def checked(self):
        return self.main_window()["checked"]

    def settings_bytes(self):
        try:
            with open(self.settings, "rb") as file:
                return file.read()
        except FileNotFoundError:
            return None


codes = iter(range(1, 1000))
directories = iter(range(1, 1000))


def expect_auto_copy(desktop, on):
    """Scans a fresh code: with auto-copy on it replaces the clipboard,
    with it off the clipboard keeps what another program put there."""
    code = f"0019050095401{next(codes)}"
    desktop.own_clipboard(f"held before scan {code}")
    check(scan(code) == "OK", f"scan {code} not answered OK")
    expected = code if on else f"held before scan {code}"
    check(desktop.clipboard() == expected,
          f"auto-copy should be {'on' if on else 'off'}: the clipboard holds {desktop.clipboard()!r}")


def started(wine, program, settings):
    vuq = Copy(wine, program, f"app-{next(directories)}", settings)
    vuq.start()
    vuq.main_window()
    return vuq


def error_box(wine):
    """The standard error box, once it shows: its text and buttons."""
    box = wait_for("the error box", lambda: wine.probe("box", CAPTION))
    check(box["box"]["class"] == BOX_CLASS and box["buttons"] == ["OK"], f"not a message box with OK: {box}")
    return box["text"]


def press_ok(wine):
    check(wine.probe("press-ok", CAPTION), "no box to press OK in")


def click_check_box(desktop, vuq, expected_bytes):
    """Clicks CheckBox1 with the mouse, on its indicator at the left of its
    rectangle; the probe and the saved file show that the click took."""
    state = vuq.main_window()
    was = state["checked"]
    origin = state["window"]["client_origin"]
    box = next(control for control in state["controls"] if control["class"] == "Button")["rect"]
    desktop.click(origin[0] + box["left"] + 7, origin[1] + box["top"] + box["height"] // 2)
    wait_for("the click to change the check box", lambda: vuq.checked() != was)
    wait_for(f"the settings file to hold {expected_bytes!r}", lambda: vuq.settings_bytes() == expected_bytes)


# --- The cases ------------------------------------------------------------------


def case_no_file(desktop, wine, program):
    """No settings file: the box starts unticked and nothing is written."""
    vuq = started(wine, program, None)
    check(not vuq.checked(), "the box is ticked")
    check(vuq.settings_bytes() is None, "a settings file was created at start")
    expect_auto_copy(desktop, on=False)
    check(vuq.settings_bytes() is None, "a settings file was created by a scan")


def case_restores_one(desktop, wine, program):
    """"1" without a line break, and "1" after the UTF-8 mark, tick the box,
    and ticking writes the file again as 31 0D 0A."""
    for settings in (b"1", b"\xef\xbb\xbf1"):
        vuq = started(wine, program, settings)
        check(vuq.checked(), f"{settings!r}: the box is not ticked")
        check(vuq.settings_bytes() == b"1\r\n", f"{settings!r}: the file now holds {vuq.settings_bytes()!r}")
        expect_auto_copy(desktop, on=True)
        vuq.stop()


def case_not_one(desktop, wine, program):
    """"0", "true" and " 1" leave the box unticked and the file as it was."""
    for settings in (b"0", b"true", b" 1"):
        vuq = started(wine, program, settings)
        check(not vuq.checked(), f"{settings!r}: the box is ticked")
        check(vuq.settings_bytes() == settings, f"{settings!r} was rewritten as {vuq.settings_bytes()!r}")
        vuq.stop()


def case_tick_and_untick(desktop, wine, program):
    """Ticking and then unticking with the mouse leaves 30 0D 0A."""
    vuq = started(wine, program, None)
    click_check_box(desktop, vuq, b"1\r\n")
    expect_auto_copy(desktop, on=True)
    click_check_box(desktop, vuq, b"0\r\n")
    expect_auto_copy(desktop, on=False)
    check(not vuq.checked() and vuq.settings_bytes() == b"0\r\n", f"the file holds {vuq.settings_bytes()!r}")


def case_read_only(desktop, wine, program):
    """A read-only file holding "1": at every start the error box says the
    file cannot be created, and the box is ticked all the same.

    Wine run by root writes read-only (and hidden) files anyway, so as root
    the file is made immutable (chattr +i), which stops root too."""
    vuq = Copy(wine, program, "app", b"1")
    if os.geteuid() == 0:
        made = subprocess.run(["chattr", "+i", vuq.settings], capture_output=True, text=True)
        check(made.returncode == 0, f"cannot make the file immutable: {made.stderr.strip()}")
    else:
        os.chmod(vuq.settings, 0o444)
    try:
        expected = f'Cannot create file "{wine.windows_path(vuq.settings)}". Access denied.'
        for start in (1, 2):
            vuq.start()
            text = error_box(wine)
            check(text == expected, f"start {start}: the box says {text!r}, not {expected!r}")
            press_ok(wine)
            check(vuq.checked(), f"start {start}: the box is not ticked")
            expect_auto_copy(desktop, on=True)
            check(vuq.settings_bytes() == b"1", f"start {start}: the file now holds {vuq.settings_bytes()!r}")
            vuq.stop()
    finally:
        if os.geteuid() == 0:
            subprocess.run(["chattr", "-i", vuq.settings])


def case_held_open(desktop, wine, program):
    """A file that another program holds open for writing cannot be read:
    the error box says so with the system's reason as it gives it, and the
    box stays unticked."""
    vuq = Copy(wine, program, "app", b"1")
    holding = subprocess.Popen([wine.wine, wine.holder_exe, vuq.settings], env=desktop.env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        answer = holding.stdout.readline().decode().strip()
        check(answer == "held", f"the file could not be held open: {answer!r}")
        vuq.start()
        text = error_box(wine)
        prefix = f'Cannot open file "{wine.windows_path(vuq.settings)}". '
        check(text.startswith(prefix), f"the box says {text!r}")
        reason = text[len(prefix):]
        # As the system gives it: its message ends with a period and a line
        # break, and the box adds no period after a line break.
        check(len(reason) > 3 and reason.endswith(".\r\n"), f"the reason is not as the system gives it: {reason!r}")
        press_ok(wine)
        check(not vuq.checked(), "the box is ticked")
        expect_auto_copy(desktop, on=False)
    finally:
        holding.stdin.close()
        holding.wait(timeout=PATIENCE)
    check(vuq.settings_bytes() == b"1", f"the file now holds {vuq.settings_bytes()!r}")


CASES = {
    "no_file": case_no_file,
    "restores_one": case_restores_one,
    "not_one": case_not_one,
    "tick_and_untick": case_tick_and_untick,
    "read_only": case_read_only,
    "held_open": case_held_open,
}


def main():
    if len(sys.argv) != 7 or sys.argv[6] not in CASES:
        sys.exit(f"usage: {sys.argv[0]} WINE VUQ_EXE PROBE_EXE HOLD_OPEN_EXE TEMPLATE_DIR "
                 f"{{{'|'.join(CASES)}}}")
    wine_path, program, probe, holder, template = (os.path.abspath(path) for path in sys.argv[1:6])
    case = sys.argv[6]
    vuq_e2e.isolate_network()
    directory = tempfile.mkdtemp(prefix="vuq-settings-wine-")
    desktop = wine = None
    try:
        desktop = vuq_e2e.Desktop(directory)
        wine = Wine(desktop, wine_path, probe, holder, template)
        CASES[case](desktop, wine, program)
    except Failure as failure:
        print(f"FAIL {case}: {failure}", file=sys.stderr)
        sys.exit(1)
    finally:
        if wine:
            wine.close()
        if desktop:
            desktop.close()
        shutil.rmtree(directory, ignore_errors=True)
    print(f"PASS {case}")


if __name__ == "__main__":
    main()

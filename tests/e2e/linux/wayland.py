#!/usr/bin/env python3
"""The built Linux program in a Wayland session with XWayland, as on the
desktops of Ubuntu and Fedora.

Usage: wayland.py PATH_TO_VUQ

Starts weston's headless compositor with XWayland, then the program with
the session's environment (WAYLAND_DISPLAY, XDG_SESSION_TYPE=wayland and
the XWayland DISPLAY), and reads from outside on which display its window
shows: on X, where it can place its window and own the clipboard, unless
the user's QT_QPA_PLATFORM says otherwise or there is no X display. Every
run answers scans. Weston 10's headless backend has no seat and crashes when
an X client takes the clipboard, so nothing here copies; copying on X is
covered by the Xvfb suites. The scans and the isolation come from
vuq_e2e.py.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
import vuq_e2e as linux  # noqa: E402
from vuq_e2e import CAPTION, PATIENCE, Failure, check, scan, wait_for  # noqa: E402

SOCKET = "vuq-e2e-wayland"


class Weston:
    """weston --backend=headless-backend.so --xwayland, and the X tools
    pointed at its XWayland display."""

    def __init__(self, directory):
        self.directory = directory
        self.processes = []
        runtime = os.path.join(directory, "runtime")
        os.mkdir(runtime, 0o700)
        self.log_path = os.path.join(directory, "desktop.log")
        self.log = open(self.log_path, "wb")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=directory, LC_ALL="C.UTF-8",
                        WAYLAND_DISPLAY=SOCKET, XDG_SESSION_TYPE="wayland")
        for name in ("DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        self.compositor = self.start(["weston", "--backend=headless-backend.so", "--xwayland", f"--socket={SOCKET}",
                                      "--idle-time=0"])
        # Weston names the display that XWayland will serve (started on the
        # first X client) once it listens for X clients.
        self.env["DISPLAY"] = wait_for("weston's XWayland display", self.x_display)
        wait_for("an X client to connect", lambda: self.run("xprop", "-root", check_status=False) != "")

    def x_display(self):
        check(self.compositor.poll() is None, "weston ended")
        with open(self.log_path, errors="replace") as log:
            match = re.search(r"xserver listening on display (:\d+)", log.read())
        return match and match.group(1)

    def start(self, command, env=None, **options):
        process = subprocess.Popen(command, env=env or self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                                   stderr=self.log, **options)
        self.processes.append(process)
        return process

    def run(self, *command, check_status=True):
        result = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=PATIENCE)
        if check_status and result.returncode != 0:
            raise Failure(f"{' '.join(command)} failed: {result.stderr.strip()}")
        return result.stdout

    def x_windows(self, name):
        """Ids of the X windows whose title is exactly `name`."""
        return self.run("xdotool", "search", "--name", f"^{re.escape(name)}$", check_status=False).split()

    def close(self):
        # Weston ends cleanly on SIGTERM, and takes its display's lock file along.
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=PATIENCE)
                except subprocess.TimeoutExpired:
                    process.kill()
            process.wait()
        self.log.close()


# (what the case shows, the changes to the session's environment, whether
# the window is an X window)
RUNS = (
    ("Wayland session with XWayland: runs on X", {}, True),
    ("the user's QT_QPA_PLATFORM=wayland is honoured", {"QT_QPA_PLATFORM": "wayland"}, False),
    ("no X display: runs on Wayland", {"DISPLAY": None}, False),
)


def run_once(session, program, changes, on_x):
    """Starts a copy of the program with the session's environment and
    `changes` (None removes a variable), and reads where its window went."""
    directory = tempfile.mkdtemp(dir=session.directory)
    path = os.path.join(directory, "vuq")
    shutil.copy2(program, path)
    environment = dict(session.env)
    for name, value in changes.items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = value
    process = session.start([path], cwd=directory, env=environment)
    try:
        # An answered scan has run on the main thread, so the window was shown before.
        wait_for("the program to answer a scan", lambda: process.poll() is None and try_scan("4321"))
        windows = session.x_windows(CAPTION)
        if on_x:
            check(len(windows) == 1, f"one Quorvin window expected on X, found {windows}")
            check(scan("1234") == "OK", "scan not answered OK")
        else:
            check(not windows, f"a Quorvin window on X: {windows}")
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=PATIENCE)


def try_scan(code):
    try:
        return scan(code) == "OK"
    except Failure:
        return False


def run_all(session, program):
    for name, changes, on_x in RUNS:
        try:
            run_once(session, program, changes, on_x)
        except Failure as failure:
            raise Failure(f"{name}: {failure}") from None


def main():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} PATH_TO_VUQ")
    program = os.path.abspath(sys.argv[1])
    linux.isolate_network()
    # A time-out in ctest ends this script with SIGTERM; clean up all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    linux.run_on_desktop("wayland", Weston, lambda session: run_all(session, program))


if __name__ == "__main__":
    main()

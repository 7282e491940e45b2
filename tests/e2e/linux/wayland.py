#!/usr/bin/env python3
"""The built Linux program in a Wayland session with XWayland, as on the
desktops of Ubuntu and Fedora.

Usage: wayland.py PATH_TO_VUQ

Starts weston's headless compositor with XWayland (the harness's Weston),
then the program with the session's environment (WAYLAND_DISPLAY,
XDG_SESSION_TYPE=wayland and the XWayland DISPLAY), and reads from outside
on which display its window shows: on X, where it can place its window and
own the clipboard, unless the user's QT_QPA_PLATFORM says otherwise or
there is no X display. Every run answers scans. Weston 10's headless
backend has no seat and crashes when an X client takes the clipboard, so
nothing here copies; copying on X is covered by the Xvfb suites.
"""

import os
import signal

from harness import CAPTION, PATIENCE, Failure, check, runner
from harness import desktop as desktops
from harness.program import Vuq
from harness.senders import scan

# (what the case shows, the changes to the session's environment, whether
# the window is an X window)
RUNS = (
    ("Wayland session with XWayland: runs on X", {}, True),
    ("the user's QT_QPA_PLATFORM=wayland is honoured", {"QT_QPA_PLATFORM": "wayland"}, False),
    ("no X display: runs on Wayland", {"DISPLAY": None}, False),
)

runs = iter(range(1, 100))


def run_once(session, program, changes, on_x):
    """Starts a copy of the program with the session's environment and
    `changes` (None removes a variable), and reads where its window went."""
    environment = dict(session.env)
    for name, value in changes.items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = value
    vuq = Vuq(session, program, f"app-{next(runs)}").start(env=environment)
    try:
        # An answered scan has run on the main thread, so the window was shown before.
        vuq.wait_for_port()
        windows = session.x_windows(CAPTION)
        if on_x:
            check(len(windows) == 1, f"one Quorvin window expected on X, found {windows}")
            check(scan("1234") == "OK", "scan not answered OK")
        else:
            check(not windows, f"a Quorvin window on X: {windows}")
    finally:
        vuq.process.send_signal(signal.SIGTERM)
        vuq.process.wait(timeout=PATIENCE)


def case_wayland(session, program):
    for name, changes, on_x in RUNS:
        try:
            run_once(session, program, changes, on_x)
        except Failure as failure:
            raise Failure(f"{name}: {failure}") from None


def run(case, program):
    with desktops.session(desktops.Weston) as session:
        case(session, os.path.abspath(program))


if __name__ == "__main__":
    runner.main(["PATH_TO_VUQ"], runner.cases(globals()), run)

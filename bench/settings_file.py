#!/usr/bin/env python3
"""The Linux program's start against settings files that are not small
files: how long until its first window (the main window or an error box)
shows, and its peak resident memory by then.

Usage: settings_file.py [--rounds N] [--limit SECONDS] [--wine WINE_ROOT] LABEL=PATH_TO_VUQ...

Runs itself in a private network namespace (root), so that port 8098 stays
on its own loopback, on an Xvfb display with openbox. For each round, each
case and each program in turn (the programs interleaved, so that the
machine's other load falls on all alike), it starts a copy of the program in
a directory of its own with the case's vuq.ini beside it:

  small       "1" and CR LF, for comparison
  fifo        a named pipe that nobody writes
  dev-zero    a symbolic link to /dev/zero
  300mb       a 300 MB file on the disk: "1", CR LF, then text lines

and waits, for at most --limit seconds (default 30), until a window titled
"Quorvin" is mapped; a program whose peak resident set passes 1 GiB is
ended there. Prints one line per start: the milliseconds to that
window (or "none"), which kind it is (the main window or a dialog: the error
box), the peak resident set (VmHWM) at that moment and one second later, in
MiB, and whether the program still runs. The median of each is printed per
program and case at the end.

With --wine the programs are the Windows build's vuq.exe, each started under
Wine in one fresh copy of the pristine prefix under WINE_ROOT (see
tests/e2e/harness/wine.py), whose Wine server the first start starts; the
memory is that of the vuq.exe process.
"""

import argparse
import contextlib
import os
import re
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import CAPTION  # noqa: E402
from harness import desktop as desktops  # noqa: E402
from harness.network import isolate_network  # noqa: E402
from harness import wine as wines  # noqa: E402
from harness.program import Vuq  # noqa: E402
from wine_bursts import pid_of  # noqa: E402

HUGE = 300 * 1024 * 1024
MEMORY_STOP_MIB = 1024


def write_huge(path):
    """300 MB of real blocks, not a sparse file: the first line "1", then
    lines of text, the way a file that grew by mistake looks."""
    line = b"0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\r\n"
    block = line * (1024 * 1024 // len(line))
    with open(path, "wb") as file:
        file.write(b"1\r\n")
        while file.tell() < HUGE:
            file.write(block[:HUGE - file.tell()])


def make_small(path, _):
    with open(path, "wb") as file:
        file.write(b"1\r\n")


def make_fifo(path, _):
    os.mkfifo(path)


def make_dev_zero(path, _):
    os.symlink("/dev/zero", path)


def make_300mb(path, shared):
    # A copy for each start, since a save may write the file in place; the
    # page cache then holds it, as it would after a user looked at it.
    if not os.path.exists(shared):
        write_huge(shared)
    shutil.copyfile(shared, path)


CASES = {"small": make_small, "fifo": make_fifo, "dev-zero": make_dev_zero, "300mb": make_300mb}


def peak_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            match = re.search(r"^VmHWM:\s+(\d+) kB", status.read(), re.M)
    except OSError:
        return None
    return int(match.group(1)) / 1024 if match else None


def window_kind(desktop, window):
    types = desktop.prop(window, "_NET_WM_WINDOW_TYPE")
    return "box" if "DIALOG" in types else "window"


def one_start(desktop, make_program, case, directory, shared, limit):
    vuq = make_program(directory)
    CASES[case](vuq.settings, shared)
    began = time.monotonic()
    vuq.start()
    pid = vuq.process.pid
    shown = None
    while time.monotonic() - began < limit and vuq.process.poll() is None:
        pid = vuq.pid() if hasattr(vuq, "pid") else pid
        # A program that reads without end is stopped before it takes the
        # machine's memory.
        if (peak_mib(pid) or 0) > MEMORY_STOP_MIB:
            break
        windows = desktop.visible_windows(CAPTION)
        if windows:
            shown = windows[0]
            break
        time.sleep(0.005)
    elapsed_ms = (time.monotonic() - began) * 1000 if shown else None
    peak = peak_mib(pid)
    kind = window_kind(desktop, shown) if shown else "none"
    if peak is not None and peak <= MEMORY_STOP_MIB:
        time.sleep(1)
    later = peak_mib(pid)
    running = vuq.process.poll() is None
    vuq.stop()
    if hasattr(vuq, "wait_for_wine"):
        vuq.wait_for_wine()
    # The program's copy and its settings go, so that no start sees another's.
    for name in os.listdir(vuq.directory):
        os.remove(os.path.join(vuq.directory, name))
    os.rmdir(vuq.directory)
    return elapsed_ms, kind, peak, later, running


class WindowsProgram(wines.Windows):
    """vuq.exe in the folder "app", which each start removes again, under
    Wine; its process is found by name in the prefix."""

    def __init__(self, desktop, wine, prefix, program):
        super().__init__(desktop, wine, prefix, program, None)
        self.prefix = prefix

    def pid(self):
        return pid_of("vuq.exe", self.prefix) or self.process.pid


def figure(value, digits=0):
    return "none" if value is None else f"{value:.{digits}f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--limit", type=float, default=30)
    parser.add_argument("--wine", metavar="WINE_ROOT")
    parser.add_argument("programs", nargs="+", metavar="LABEL=PATH_TO_VUQ")
    options = parser.parse_args()
    programs = [(label, os.path.abspath(path)) for label, path in
                (entry.split("=", 1) for entry in options.programs)]
    isolate_network()
    results = {}
    starts = iter(range(1, 100000))
    with contextlib.ExitStack() as stack:
        if options.wine:
            wine = wines.Wine(os.path.abspath(options.wine))
            desktop, prefix = stack.enter_context(wines.session(wine))
            makers = [(label, lambda _, program=program: WindowsProgram(desktop, wine, prefix, program))
                      for label, program in programs]
        else:
            desktop = stack.enter_context(desktops.session())
            makers = [(label, lambda directory, program=program: Vuq(desktop, program, directory))
                      for label, program in programs]
        shared = os.path.join(desktop.directory, "huge.ini")
        for round_number in range(1, options.rounds + 1):
            for case in CASES:
                for label, make_program in makers:
                    elapsed, kind, peak, later, running = one_start(desktop, make_program, case,
                                                                    f"start-{next(starts)}", shared, options.limit)
                    results.setdefault((label, case), []).append((elapsed, peak, later))
                    print(f"round {round_number} {label:10} {case:8} first window {figure(elapsed):>6} ms ({kind}), "
                          f"peak RSS {figure(peak, 1)} MiB, {figure(later, 1)} MiB 1 s later, "
                          f"{'running' if running else 'ENDED'}", flush=True)
    print("\nmedians: time to the first window, peak RSS 1 s after it")
    for (label, case), runs in results.items():
        shown = [elapsed for elapsed, _, _ in runs if elapsed is not None]
        peaks = [later for _, _, later in runs if later is not None]
        time_text = f"{statistics.median(shown):.0f} ms" if len(shown) == len(runs) else \
            f"none in {options.limit:.0f} s ({len(runs) - len(shown)} of {len(runs)})"
        peak_text = f"{statistics.median(peaks):.1f} MiB" if peaks else "none"
        print(f"{label:10} {case:8} {time_text:>24}  {peak_text}")


if __name__ == "__main__":
    main()

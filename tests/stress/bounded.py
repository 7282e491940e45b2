#!/usr/bin/env python3
"""Runs a test program with a bound on its time. A program that has not
ended within SECONDS is reported with its threads' stacks, as gdb reads them
from the running process, and ended; the run then fails, at once rather than
at ctest's own time-out, which would end it without a word on where it hung.

Usage: bounded.py SECONDS PROGRAM [ARGUMENTS...]

The exit code is the program's, or 1 when it had to be ended.
"""

import os
import signal
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness.desktop import thread_stacks  # noqa: E402


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: bounded.py SECONDS PROGRAM [ARGUMENTS...]")
    seconds, command = float(sys.argv[1]), sys.argv[2:]
    process = subprocess.Popen(command)
    # A time-out in ctest ends this script with SIGTERM: the program goes too.
    signal.signal(signal.SIGTERM, lambda *_: (process.kill(), sys.exit(143)))
    try:
        status = process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        sys.stdout.flush()
        sys.stderr.write(f"--- {os.path.basename(command[0])} did not end within {seconds:g} s\n")
        sys.stderr.write(thread_stacks(process.pid))
        sys.stderr.flush()
        process.kill()
        process.wait()
        sys.exit(1)
    # Ended by a signal: as a shell reports it.
    sys.exit(128 - status if status < 0 else status)


if __name__ == "__main__":
    main()

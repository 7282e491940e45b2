"""What the end-to-end suites share: the desktop they run the program on
(Xvfb with openbox, or weston), Wine and its prefixes, the program itself,
the senders of scans, the private network, and the one runner that turns a
suite's table of cases into PASS or FAIL.

The suites import it as `harness`: CMake puts tests/e2e on PYTHONPATH for
them (by hand: `PYTHONPATH=tests/e2e python3 tests/e2e/linux/vuq_e2e.py ...`).
"""

import time

CAPTION = "Quorvin"
CHECK_BOX_CAPTION = "Copiar automaticamente para a \u00e1rea de transfer\u00eancia"
PORT = 8098
# How long to wait for something that should happen at once; only reached
# when it does not happen at all.
PATIENCE = 20.0


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, patience=PATIENCE):
    """Polls `probe` until it returns something true, and returns that."""
    deadline = time.monotonic() + patience
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"gave up waiting for {what}")
        time.sleep(0.05)


def read_bytes(path):
    """A file's bytes, or None when there is no such file."""
    try:
        with open(path, "rb") as file:
            return file.read()
    except FileNotFoundError:
        return None

"""Edit1's address hint: the network the suites give the PC for it, in their
private namespace, the hint's texts for those addresses, and reading the
hint through the screen. The network is a veth pair (this kernel has no
dummy interfaces) numbered from the documentation ranges only."""

import os
import subprocess
import sys
import time

from harness import PATIENCE, Failure, check

GATEWAY_ADDRESS = "192.0.2.10"
OTHER_ADDRESS = "198.51.100.7"
# The hint as the program words it, for these addresses.
NO_NETWORK = "Aguardando c\u00f3digos na porta 8098 (o computador est\u00e1 sem rede)"
BOTH = f"Aguardando c\u00f3digos em http://{GATEWAY_ADDRESS}:8098/ ou http://{OTHER_ADDRESS}:8098/"
# How soon the hint must follow a change of the network.
FOLLOWS_S = 2.0
# The exit code of a case that cannot run here (ctest's SKIP_RETURN_CODE).
SKIPPED = 77


def ip(*arguments):
    subprocess.run(["ip", *arguments], check=True, capture_output=True, timeout=PATIENCE)


def require_own_network():
    """Ends the run as skipped unless it has a network namespace of its own."""
    if os.environ.get("VUQ_E2E_ISOLATED") != "1":
        print("SKIP: this changes the network, and needs a namespace of its own (run as root)", file=sys.stderr)
        sys.exit(SKIPPED)


def add_link():
    """A veth pair, both ends up, so that both have a link."""
    ip("link", "add", "hint0", "type", "veth", "peer", "name", "hint1")
    ip("link", "set", "hint0", "up")
    ip("link", "set", "hint1", "up")


def add_gateway(address=GATEWAY_ADDRESS):
    """The first end's address, and the default route through it."""
    ip("address", "add", f"{address}/24", "dev", "hint0")
    ip("route", "add", "default", "via", address.rsplit(".", 1)[0] + ".1", "dev", "hint0")


def remove_gateway(address=GATEWAY_ADDRESS):
    ip("route", "del", "default")
    ip("address", "del", f"{address}/24", "dev", "hint0")


def add_other_address():
    """The second end's address, of another subnet and with no route out."""
    ip("address", "add", f"{OTHER_ADDRESS}/24", "dev", "hint1")


def remove_link():
    ip("link", "del", "hint0")


def check_shown_while_focused(desktop, edit_area):
    """Edit1 has the focus and is empty: inside its frame, right of where
    the caret blinks, some pixels differ from its background (the hint)."""
    left, top, width, height = edit_area
    inner = (left + 10, top + 3, width - 13, height - 6)
    background = desktop.screenshot(inner[0] + inner[2] - 3, inner[1], 1, 1)
    pixels = desktop.screenshot(*inner)
    check(any(pixels[i:i + 3] != background[:3] for i in range(0, len(pixels), 4)),
          "Edit1 shows no hint while it has the focus")


def steady_picture(desktop, area):
    """The pixels of `area` once two pictures 100 ms apart agree."""
    last = desktop.screenshot(*area)
    deadline = time.monotonic() + PATIENCE
    while True:
        time.sleep(0.1)
        picture = desktop.screenshot(*area)
        if picture == last:
            return picture
        check(time.monotonic() < deadline, f"the picture of {area} never settled")
        last = picture


def wait_for_picture(desktop, area, what, changed_from=None, equal_to=None):
    """Waits up to FOLLOWS_S for the pixels of `area` to differ from
    `changed_from`, or to equal `equal_to`; returns the time taken."""
    began = time.monotonic()
    while True:
        picture = desktop.screenshot(*area)
        if (changed_from is not None and picture != changed_from) or (equal_to is not None and picture == equal_to):
            return time.monotonic() - began
        if time.monotonic() - began > FOLLOWS_S:
            raise Failure(f"Edit1 did not show {what} within {FOLLOWS_S} s")
        time.sleep(0.02)

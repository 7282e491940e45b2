"""A private network namespace for a suite, so that port 8098 is its own."""

import fcntl
import os
import shutil
import socket
import struct
import subprocess
import sys


def bring_loopback_up():
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        request = struct.pack("16sh", b"lo", 0)
        flags = struct.unpack("16sh", fcntl.ioctl(sock, siocgifflags, request))[1]
        fcntl.ioctl(sock, siocsifflags, struct.pack("16sh", b"lo", flags | iff_up))


def isolate_network():
    """Runs this script again under `unshare -n` unless that is done already
    or not possible here (then the run shares the host's port 8098)."""
    if os.environ.get("VUQ_E2E_ISOLATED") == "1":
        bring_loopback_up()
        return
    unshare = shutil.which("unshare")
    if unshare and subprocess.run([unshare, "-n", "true"], stderr=subprocess.DEVNULL).returncode == 0:
        os.environ["VUQ_E2E_ISOLATED"] = "1"
        os.execv(unshare, [unshare, "-n", sys.executable, *sys.argv])
    print("note: no private network namespace; using the host's port 8098", file=sys.stderr)

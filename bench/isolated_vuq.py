"""What the Python benchmarks share: a network namespace of their own, the
built vuq started on an X display of their own, and one scan."""
import contextlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

PORT = 8098


def isolate():
    """Runs the script again under `unshare -n` (root), unless that is done
    already; there, brings loopback up. Port 8098 is then the run's own."""
    if os.environ.get("VUQ_BENCH_ISOLATED") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    os.environ["VUQ_BENCH_ISOLATED"] = "1"
    unshare = shutil.which("unshare")
    os.execv(unshare, [unshare, "-n", sys.executable, *sys.argv])


def scan(code, timeout=5.0):
    """One scan on a new connection to 127.0.0.1; its round trip in seconds,
    or None when it was not answered OK."""
    began = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as sock:
            sock.sendall(f"GET /?vuq=true&linhadig={code} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
            answer = b""
            while piece := sock.recv(4096):
                answer += piece
    except OSError:
        return None
    if not answer.startswith(b"HTTP/1.1 200") or not answer.endswith(b"OK"):
        return None
    return time.monotonic() - began


@contextlib.contextmanager
def running(vuq):
    """A copy of `vuq` (so that its settings file is the run's) started on a
    desktop of its own (Xvfb with openbox), once it answers a scan; the
    process. Ended, with the desktop, at the end of the block."""
    from harness.desktop import Desktop

    with tempfile.TemporaryDirectory() as work:
        desktop = Desktop(os.path.join(work, "desktop"))
        program = None
        try:
            copy = os.path.join(work, "vuq")
            shutil.copy(vuq, copy)
            program = desktop.start([copy])
            deadline = time.monotonic() + 20
            while scan("start", timeout=1) is None:
                if time.monotonic() > deadline or program.poll() is not None:
                    sys.exit("vuq did not answer a scan")
                time.sleep(0.1)
            yield program
        finally:
            if program is not None and program.poll() is None:
                program.terminate()
                try:
                    program.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    program.kill()
                    program.wait()
            desktop.close()

"""What sends scans to the program: one scan by curl, raw bytes, threads
that keep sending, a flood by wrk, and connections that send nothing."""

import os
import resource
import select
import socket
import subprocess
import threading
import time

from harness import PATIENCE, PORT, Failure, check

# Codes as the device sends them, and as the program shows and copies them.
CODES_AS_SHOWN = [
    ("123", "123"),
    ("23793.38128%2060000.000003+4", "23793.38128 60000.000003 4"),
    ("%E9%u20AC", "\u00e9\u20ac"),
]


def scan(code):
    """Sends a scan as the device does and returns the answer's body."""
    result = subprocess.run(["curl", "-sS", "--max-time", str(int(PATIENCE)),
                             f"http://127.0.0.1:{PORT}/?vuq=true&linhadig={code}"],
                            capture_output=True, text=True)
    check(result.returncode == 0, f"scan {code}: {result.stderr.strip()}")
    return result.stdout


def try_scan(code):
    """Whether a scan is answered "OK"; False when nothing listens yet."""
    try:
        return scan(code) == "OK"
    except Failure:
        return False


def exchange(request):
    """Sends raw bytes to the program and returns all that comes back."""
    with socket.create_connection(("127.0.0.1", PORT), timeout=PATIENCE) as connection:
        connection.sendall(request)
        reply = b""
        while chunk := connection.recv(4096):
            reply += chunk
    return reply


class Senders:
    """Threads that keep sending scans, each on a new connection, until the
    block ends; `answered` counts the scans answered "OK". Connections refused
    or cut off once the program ends are tried again."""

    def __init__(self, count=8):
        self.answered = 0
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._send, args=(number,), daemon=True) for number in range(count)]

    def _send(self, number):
        while not self._stop.is_set():
            try:
                reply = exchange(f"GET /?vuq=true&linhadig={number} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
                if reply.endswith(b"\r\n\r\nOK"):
                    with self._lock:
                        self.answered += 1
            except OSError:
                time.sleep(0.01)

    def __enter__(self):
        for thread in self._threads:
            thread.start()
        return self

    def __exit__(self, *exception):
        self._stop.set()
        for thread in self._threads:
            thread.join()


class Flood:
    """`senders` connections that send scans as fast as the program answers
    them, each on a new connection, for `seconds` from the start of the
    block, or until the block ends. Every scan carries a code of its own.
    wrk is the load generator: Python threads would not keep up."""

    SCRIPT = """
counter = 0
function setup(thread)
  thread:set("id", tostring(math.random(100000, 999999)))
end
function request()
  counter = counter + 1
  return wrk.format("GET", "/?vuq=true&linhadig=" .. id .. string.format("%08d", counter))
end
"""

    def __init__(self, directory, senders=64, seconds=10):
        self.script = os.path.join(directory, "flood.lua")
        with open(self.script, "w", encoding="utf-8") as file:
            file.write(self.SCRIPT)
        self.senders, self.seconds = senders, seconds
        self.output = os.path.join(directory, "flood.out")

    def __enter__(self):
        self.began = time.monotonic()
        self.ends = self.began + self.seconds
        with open(self.output, "wb") as out:
            self.process = subprocess.Popen(
                ["wrk", "-t8", f"-c{self.senders}", f"-d{self.seconds}s", "-H", "Connection: close", "-s",
                 self.script, f"http://127.0.0.1:{PORT}/"], stdin=subprocess.DEVNULL, stdout=out,
                stderr=subprocess.STDOUT)
        return self

    def running(self):
        return self.process.poll() is None and time.monotonic() < self.ends

    def at(self, second):
        """Waits until `second` seconds into the flood."""
        time.sleep(max(0.0, self.began + second - time.monotonic()))

    def __exit__(self, *exception):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


class SilentPeers:
    """`count` connections to the program that send nothing, opened again as
    the program closes them, until the block ends or leave(); then all are
    closed at once. They are opened a few at a time: a handshake that the
    kernel finished with a SYN cookie while the listen queue was full never
    reaches the program, since a peer that sends nothing sends no later
    segment to complete it."""

    def __init__(self, count):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < count + 100 <= hard:
            resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.peers = []
        while len(self.peers) < count:
            self.peers += [self._open() for _ in range(min(8, count - len(self.peers)))]
            time.sleep(0.01)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._hold, daemon=True)

    @staticmethod
    def _open():
        peer = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        peer.setblocking(False)
        peer.connect_ex(("127.0.0.1", PORT))
        return peer

    def _hold(self):
        while not self._stop.is_set():
            poller = select.poll()
            by_fd = {}
            for index, peer in enumerate(self.peers):
                poller.register(peer, select.POLLIN)
                by_fd[peer.fileno()] = index
            for fd, _ in poller.poll(50):
                index = by_fd[fd]
                try:
                    self.peers[index].recv(1)
                except BlockingIOError:
                    continue
                except OSError:
                    pass
                self.peers[index].close()
                self.peers[index] = self._open()

    @staticmethod
    def taken():
        """How many connections the program has accepted: the server's ends
        of established connections on its port, less those still in its
        listen queue, as the kernel's table shows."""
        established = subprocess.run(["ss", "-Htn", "state", "established", f"( sport = :{PORT} )"],
                                     capture_output=True, text=True, timeout=PATIENCE).stdout.splitlines()
        listening = subprocess.run(["ss", "-Htln", f"( sport = :{PORT} )"], capture_output=True, text=True,
                                   timeout=PATIENCE).stdout.split()
        return max(0, len(established) - (int(listening[1]) if listening else 0))

    def __enter__(self):
        self._thread.start()
        return self

    def leave(self):
        """All peers go at once."""
        if self._stop.is_set():
            return
        self._stop.set()
        self._thread.join()
        for peer in self.peers:
            peer.close()

    def __exit__(self, *exception):
        self.leave()


def numbered_codes(count=60):
    """Codes that number scans sent one after another: 000001, 000002, ..."""
    return [f"{number:06d}" for number in range(1, count + 1)]
